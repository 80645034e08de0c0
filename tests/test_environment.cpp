// Environment variables set with Vietnamese letters come back whole, also in
// the process block that started programs inherit.

#include <gtest/gtest.h>

#include <QString>

#include "environment.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace nolu {
namespace {

constexpr const char* NAME = "NOLU_TEST_ENVIRONMENT";

// What a started program would find: on Windows the process's own block,
// elsewhere the C runtime's copy.
QString inherited(const char* name) {
#ifdef _WIN32
    const std::wstring wide = QString::fromLatin1(name).toStdWString();
    std::vector<wchar_t> buffer(32768);
    const DWORD n =
        GetEnvironmentVariableW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    return QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(n));
#else
    return qEnvironmentVariable(name);
#endif
}

TEST(Environment, AVietnameseValueComesBackWhole) {
    // "ễ", "ă" and "ơ" are in no Western code page; "Á" is.
    const QString value = QStringLiteral("C:\\users\\Nguyễn Văn Ánh\\AppData\\Local\\Tơ");
    ASSERT_TRUE(set_environment_variable(NAME, value));
    EXPECT_EQ(qEnvironmentVariable(NAME), value);
    EXPECT_EQ(inherited(NAME), value);

    // Set again, the new value replaces the old one everywhere.
    ASSERT_TRUE(set_environment_variable(NAME, QStringLiteral("Đà Lạt")));
    EXPECT_EQ(qEnvironmentVariable(NAME), QStringLiteral("Đà Lạt"));
    EXPECT_EQ(inherited(NAME), QStringLiteral("Đà Lạt"));

    ASSERT_TRUE(unset_environment_variable(NAME));
    EXPECT_FALSE(qEnvironmentVariableIsSet(NAME));
    EXPECT_EQ(inherited(NAME), QString());
    // Removing it twice is fine.
    EXPECT_TRUE(unset_environment_variable(NAME));
}

TEST(Environment, AnEmptyValueRemovesTheVariable) {
    ASSERT_TRUE(set_environment_variable(NAME, QStringLiteral("x")));
    ASSERT_TRUE(set_environment_variable(NAME, QString()));
    EXPECT_FALSE(qEnvironmentVariableIsSet(NAME));
}

}  // namespace
}  // namespace nolu
