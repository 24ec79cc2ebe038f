// The end-to-end tests need a Qt application for the in-test configurator;
// every test makes its own runtime folder.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The session logs of the windows under test stay out of the user's.
    char state[] = "/tmp/lumar-e2e-state-XXXXXX";
    if (!mkdtemp(state))
        return 2;
    setenv("XDG_STATE_HOME", state, 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::filesystem::remove_all(state);
    return rc;
}
