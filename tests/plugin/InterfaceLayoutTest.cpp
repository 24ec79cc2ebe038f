// The host and the plug-in agree on nothing but table positions, so each
// method the plug-in calls is checked at the position the tool gives it.
#include "plugin/Ets3Interfaces.h"

#include "tests/support/VtableSlot.h"

#include <gtest/gtest.h>

namespace {

using test_support::SlotOf;

using namespace ets3;

// SlotOf works each slot out from the interface declarations the plug-in compiles against, and the
// test compares it with a fixed position. Adding, dropping or reordering a virtual method in one
// of those interfaces moves the ones after it: one extra method ahead of get_Text in
// IEts3Parameter would turn 22 and 23 into 23 and 24. The compiler accepts such a shift, but a
// call would then reach a different function of the host.
TEST(InterfaceLayout, MethodsSitAtTheToolsPositions)
{
    struct Case {
        // Printed when a check fails. All rows share one expectation line, so this text tells them
        // apart.
        const char* what;
        std::ptrdiff_t slot;
        std::ptrdiff_t expected;
    };
    // A getter and its setter sit side by side, getter first, as with 22 and 23 or 40 and 41.
    // Positions without a row still need their place in the interface, because each one counts
    // towards the positions after it.
    const Case cases[] = {
        {"device ui hand-over", SlotOf(&IEts3DeviceUi::SetObjects), 3},
        {"device ui show", SlotOf(&IEts3DeviceUi::Show), 4},
        {"device objects", SlotOf(&IDevice::get_CommObjects), 50},
        {"device parameters", SlotOf(&IDevice::get_Parameters), 51},
        {"collection count", SlotOf(&IEts3Collection::get_Count), 21},
        {"collection item", SlotOf(&IEts3Collection::Item), 26},
        {"parameter text get", SlotOf(&IEts3Parameter::get_Text), 22},
        {"parameter text put", SlotOf(&IEts3Parameter::put_Text), 23},
        {"parameter value get", SlotOf(&IEts3Parameter::get_Value), 37},
        {"parameter value put", SlotOf(&IEts3Parameter::put_Value), 38},
        {"object name get", SlotOf(&IEts3CommObject::get_Name), 22},
        {"object name put", SlotOf(&IEts3CommObject::put_Name), 23},
        {"object function text", SlotOf(&IEts3CommObject::get_FunctionText), 36},
        {"object priority", SlotOf(&IEts3CommObject::get_Priority), 38},
        {"object write get", SlotOf(&IEts3CommObject::get_WriteFlag), 40},
        {"object write put", SlotOf(&IEts3CommObject::put_WriteFlag), 41},
        {"object read get", SlotOf(&IEts3CommObject::get_ReadFlag), 42},
        {"object read put", SlotOf(&IEts3CommObject::put_ReadFlag), 43},
        {"object transmit get", SlotOf(&IEts3CommObject::get_TransmitFlag), 44},
        {"object transmit put", SlotOf(&IEts3CommObject::put_TransmitFlag), 45},
        {"object update put", SlotOf(&IEts3CommObject::put_UpdateFlag), 47},
        {"object communication get", SlotOf(&IEts3CommObject::get_CommunicationFlag), 48},
        {"object communication put", SlotOf(&IEts3CommObject::put_CommunicationFlag), 49},
        {"object sub-object", SlotOf(&IEts3CommObject::get_SubObject), 52},
        {"object number", SlotOf(&IEts3CommObject::get_Number), 58},
        {"ext data read", SlotOf(&IDeviceExtData::ReadExtData), 3},
        {"ext data write", SlotOf(&IDeviceExtData::WriteExtData), 4},
        {"connection open", SlotOf(&IEts3DeviceConnection::Open), 3},
        {"connection close", SlotOf(&IEts3DeviceConnection::Close), 4},
        {"connection write", SlotOf(&IEts3DeviceConnection::WriteMemory), 8},
        {"connection read", SlotOf(&IEts3DeviceConnection::ReadMemory), 10},
        {"connection state", SlotOf(&IEts3DeviceConnection::get_State), 21},
        {"trace", SlotOf(&ITraceLog::Trace), 3},
        {"trace level", SlotOf(&ITraceLog::IsLevelEnabled), 4},
        {"trace source", SlotOf(&ITraceLogSource::put_SourceName), 10},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists every row that is off.
    for (const Case& c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.what;
}

}  // namespace
