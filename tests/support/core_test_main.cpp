// Test entry for event-loop tests that need no widgets (the engine): one
// QCoreApplication for the whole binary, so the same programs build and run
// on the Core-only Windows build too.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
