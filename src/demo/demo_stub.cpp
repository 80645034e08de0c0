/*
 * Answers no demo session: make_demo_session here always returns nullptr.
 */
#include "demo/demo.h"

namespace nolu::app {

std::unique_ptr<DemoSession> make_demo_session() {
    return nullptr;
}

}  // namespace nolu::app
