// The plug-in's tests run in a runtime directory of their own, so their pipe
// never meets another run's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    char dir[] = "/tmp/lumar-p-XXXXXX";
    if (!mkdtemp(dir))
        return 2;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::filesystem::remove_all(dir);
    return rc;
}
