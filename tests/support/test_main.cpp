// Every test binary of the configurator gets its own runtime directory, so
// that its pipe never meets another run's; window tests also get a Qt
// application on the offscreen platform.
#ifdef LUMAR_TEST_WITH_QT
#include <QApplication>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    char dir[] = "/tmp/lumar-t-XXXXXX";
    if (!mkdtemp(dir))
        return 2;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    // The session logs of the windows under test stay out of the user's.
    setenv("XDG_STATE_HOME", (std::string(dir) + "/state").c_str(), 1);
#ifdef LUMAR_TEST_WITH_QT
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::filesystem::remove_all(dir);
    return rc;
}
