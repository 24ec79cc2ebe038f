// The standard interfaces are called by table position, as on Windows: each
// method the platform declares is checked at its Windows position.
#include "platform/objectinterfaces.h"
#include "platform/typelib.h"

#include "tests/support/VtableSlot.h"

#include <gtest/gtest.h>

namespace {

using test_support::SlotOf;

TEST(StandardInterfaceLayout, MethodsSitAtTheirWindowsPositions)
{
    struct Case {
        const char* what;
        std::ptrdiff_t slot;
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"context menu query", SlotOf(&IContextMenu::QueryContextMenu), 3},
        {"context menu invoke", SlotOf(&IContextMenu::InvokeCommand), 4},
        {"context menu command text", SlotOf(&IContextMenu::GetCommandString), 5},
        {"property pages", SlotOf(&ISpecifyPropertyPages::GetPages), 3},
        {"error info", SlotOf(&ISupportErrorInfo::InterfaceSupportsErrorInfo), 3},
        {"type library attributes", SlotOf(&ITypeLib::GetLibAttr), 7},
        {"type library documentation", SlotOf(&ITypeLib::GetDocumentation), 9},
        {"type library attributes release", SlotOf(&ITypeLib::ReleaseTLibAttr), 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.what;
}

}  // namespace
