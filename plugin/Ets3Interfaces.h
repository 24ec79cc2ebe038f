// The engineering tool's interfaces as the plug-in uses them, and the one
// interface through which the tool calls the plug-in.
//
// Contract:
// - Each interface is an abstract class whose virtual methods sit at the
//   table positions the tool uses: 0..2 are IUnknown's, the rest follow in
//   declaration order. Positions nobody uses are `Reserved` placeholders that
//   answer E_NOTIMPL, so an implementer overrides only what it serves.
// - Every call answers an HRESULT. Out interface pointers carry one reference
//   owned by the caller; out BSTRs and VARIANTs are the caller's to free.
// - Texts are wide strings; the plug-in converts them to and from its 8-bit
//   texts with the Latin-1 helpers of oleauto.h.
// - The host implements everything here except IEts3DeviceUi (the plug-in's)
//   and holds no assumptions about the plug-in beyond that interface.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/winuser.h"

namespace ets3 {

// Fills the table with placeholders between the positions that are used.
#define ETS3_RESERVED(n) \
    virtual HRESULT Reserved##n() { return E_NOTIMPL; }

// The plug-in side: hand-over of the device, then show.
class IEts3DeviceUi : public IUnknown {
public:
    // 3: the objects the tool hands over; exactly one is expected, the device.
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    // 4: runs the plug-in with `parent` as its owner; S_OK, S_FALSE or
    // E_FAIL, the only answers the tool expects. Why it failed is in the
    // plug-in's trace, at the error level.
    virtual HRESULT Show(HWND parent) = 0;

    static constexpr IID Iid = {0x9E81CEC9, 0xB33D, 0x4E4D, {0xB0, 0x35, 0xB1, 0xA2, 0x61, 0x12, 0xA5, 0x3C}};

protected:
    ~IEts3DeviceUi() = default;
};

// A collection of the device: its parameters or its communication objects.
class IEts3Collection : public IUnknown {
public:
    ETS3_RESERVED(3)
    ETS3_RESERVED(4)
    ETS3_RESERVED(5)
    ETS3_RESERVED(6)
    ETS3_RESERVED(7)
    ETS3_RESERVED(8)
    ETS3_RESERVED(9)
    ETS3_RESERVED(10)
    ETS3_RESERVED(11)
    ETS3_RESERVED(12)
    ETS3_RESERVED(13)
    ETS3_RESERVED(14)
    ETS3_RESERVED(15)
    ETS3_RESERVED(16)
    ETS3_RESERVED(17)
    ETS3_RESERVED(18)
    ETS3_RESERVED(19)
    ETS3_RESERVED(20)
    // 21
    virtual HRESULT get_Count(LONG* count) = 0;
    ETS3_RESERVED(22)
    ETS3_RESERVED(23)
    ETS3_RESERVED(24)
    ETS3_RESERVED(25)
    // 26: `index` is a VARIANT holding a 32-bit integer; items count from 1.
    // The item answers IEts3Parameter or IEts3CommObject through QueryInterface.
    virtual HRESULT Item(VARIANT index, IUnknown** item) = 0;

    static constexpr IID Iid = {0xE6385F3E, 0xA835, 0x42A6, {0xA0, 0x85, 0x2A, 0x08, 0x09, 0xB4, 0xC2, 0x34}};

protected:
    ~IEts3Collection() = default;
};

class IEts3Parameter : public IUnknown {
public:
    ETS3_RESERVED(3)
    ETS3_RESERVED(4)
    ETS3_RESERVED(5)
    ETS3_RESERVED(6)
    ETS3_RESERVED(7)
    ETS3_RESERVED(8)
    ETS3_RESERVED(9)
    ETS3_RESERVED(10)
    ETS3_RESERVED(11)
    ETS3_RESERVED(12)
    ETS3_RESERVED(13)
    ETS3_RESERVED(14)
    ETS3_RESERVED(15)
    ETS3_RESERVED(16)
    ETS3_RESERVED(17)
    ETS3_RESERVED(18)
    ETS3_RESERVED(19)
    ETS3_RESERVED(20)
    ETS3_RESERVED(21)
    // 22: the parameter's text, which begins with its decimal number.
    virtual HRESULT get_Text(BSTR* text) = 0;
    // 23
    virtual HRESULT put_Text(BSTR text) = 0;
    ETS3_RESERVED(24)
    ETS3_RESERVED(25)
    ETS3_RESERVED(26)
    ETS3_RESERVED(27)
    ETS3_RESERVED(28)
    ETS3_RESERVED(29)
    ETS3_RESERVED(30)
    ETS3_RESERVED(31)
    ETS3_RESERVED(32)
    ETS3_RESERVED(33)
    ETS3_RESERVED(34)
    ETS3_RESERVED(35)
    ETS3_RESERVED(36)
    // 37: an integer (VT_I4) or a text (VT_BSTR).
    virtual HRESULT get_Value(VARIANT* value) = 0;
    // 38
    virtual HRESULT put_Value(VARIANT value) = 0;

    static constexpr IID Iid = {0x231E5830, 0x6FD4, 0x4A91, {0xA8, 0x5A, 0xAD, 0x24, 0x93, 0x9C, 0x29, 0x29}};

protected:
    ~IEts3Parameter() = default;
};

// Flags travel as 16-bit values: 1 or 0 when written, nonzero means set when read.
class IEts3CommObject : public IUnknown {
public:
    ETS3_RESERVED(3)
    ETS3_RESERVED(4)
    ETS3_RESERVED(5)
    ETS3_RESERVED(6)
    ETS3_RESERVED(7)
    ETS3_RESERVED(8)
    ETS3_RESERVED(9)
    ETS3_RESERVED(10)
    ETS3_RESERVED(11)
    ETS3_RESERVED(12)
    ETS3_RESERVED(13)
    ETS3_RESERVED(14)
    ETS3_RESERVED(15)
    ETS3_RESERVED(16)
    ETS3_RESERVED(17)
    ETS3_RESERVED(18)
    ETS3_RESERVED(19)
    ETS3_RESERVED(20)
    ETS3_RESERVED(21)
    // 22
    virtual HRESULT get_Name(BSTR* name) = 0;
    // 23
    virtual HRESULT put_Name(BSTR name) = 0;
    ETS3_RESERVED(24)
    ETS3_RESERVED(25)
    ETS3_RESERVED(26)
    ETS3_RESERVED(27)
    ETS3_RESERVED(28)
    ETS3_RESERVED(29)
    ETS3_RESERVED(30)
    ETS3_RESERVED(31)
    ETS3_RESERVED(32)
    ETS3_RESERVED(33)
    ETS3_RESERVED(34)
    ETS3_RESERVED(35)
    // 36: the object's function text (read by the plug-in, never used).
    virtual HRESULT get_FunctionText(BSTR* text) = 0;
    ETS3_RESERVED(37)
    // 38: transmission priority as the tool counts it, 0..3.
    virtual HRESULT get_Priority(LONG* priority) = 0;
    ETS3_RESERVED(39)
    virtual HRESULT get_WriteFlag(SHORT* on) = 0;          // 40
    virtual HRESULT put_WriteFlag(SHORT on) = 0;           // 41
    virtual HRESULT get_ReadFlag(SHORT* on) = 0;           // 42
    virtual HRESULT put_ReadFlag(SHORT on) = 0;            // 43
    virtual HRESULT get_TransmitFlag(SHORT* on) = 0;       // 44
    virtual HRESULT put_TransmitFlag(SHORT on) = 0;        // 45
    virtual HRESULT get_UpdateFlag(SHORT* on) = 0;         // 46
    virtual HRESULT put_UpdateFlag(SHORT on) = 0;          // 47
    virtual HRESULT get_CommunicationFlag(SHORT* on) = 0;  // 48
    virtual HRESULT put_CommunicationFlag(SHORT on) = 0;   // 49
    ETS3_RESERVED(50)
    ETS3_RESERVED(51)
    // 52: the object's sub-object; the plug-in only asks whether it exists.
    virtual HRESULT get_SubObject(IUnknown** subObject) = 0;
    ETS3_RESERVED(53)
    ETS3_RESERVED(54)
    ETS3_RESERVED(55)
    ETS3_RESERVED(56)
    ETS3_RESERVED(57)
    // 58: the object's number (its key minus 1).
    virtual HRESULT get_Number(USHORT* number) = 0;

    static constexpr IID Iid = {0x7B831E6D, 0x3046, 0x4325, {0xAE, 0xC8, 0x41, 0x04, 0x4E, 0x7F, 0x10, 0x80}};

protected:
    ~IEts3CommObject() = default;
};

class IDevice : public IUnknown {
public:
    ETS3_RESERVED(3)
    ETS3_RESERVED(4)
    ETS3_RESERVED(5)
    ETS3_RESERVED(6)
    ETS3_RESERVED(7)
    ETS3_RESERVED(8)
    ETS3_RESERVED(9)
    ETS3_RESERVED(10)
    ETS3_RESERVED(11)
    ETS3_RESERVED(12)
    ETS3_RESERVED(13)
    ETS3_RESERVED(14)
    ETS3_RESERVED(15)
    ETS3_RESERVED(16)
    ETS3_RESERVED(17)
    ETS3_RESERVED(18)
    ETS3_RESERVED(19)
    ETS3_RESERVED(20)
    ETS3_RESERVED(21)
    ETS3_RESERVED(22)
    ETS3_RESERVED(23)
    ETS3_RESERVED(24)
    ETS3_RESERVED(25)
    ETS3_RESERVED(26)
    ETS3_RESERVED(27)
    ETS3_RESERVED(28)
    ETS3_RESERVED(29)
    ETS3_RESERVED(30)
    ETS3_RESERVED(31)
    ETS3_RESERVED(32)
    ETS3_RESERVED(33)
    ETS3_RESERVED(34)
    ETS3_RESERVED(35)
    ETS3_RESERVED(36)
    ETS3_RESERVED(37)
    ETS3_RESERVED(38)
    ETS3_RESERVED(39)
    ETS3_RESERVED(40)
    ETS3_RESERVED(41)
    ETS3_RESERVED(42)
    ETS3_RESERVED(43)
    ETS3_RESERVED(44)
    ETS3_RESERVED(45)
    ETS3_RESERVED(46)
    ETS3_RESERVED(47)
    ETS3_RESERVED(48)
    ETS3_RESERVED(49)
    // 50
    virtual HRESULT get_CommObjects(IEts3Collection** objects) = 0;
    // 51
    virtual HRESULT get_Parameters(IEts3Collection** parameters) = 0;

    static constexpr IID Iid = {0x571421A3, 0x3015, 0x11D5, {0xB4, 0x0D, 0x00, 0x10, 0x4B, 0x09, 0x1E, 0x6B}};

protected:
    ~IDevice() = default;
};

class IDeviceExtData : public IUnknown {
public:
    // 3: VT_EMPTY when nothing is stored under `name`.
    virtual HRESULT ReadExtData(BSTR name, VARIANT* value) = 0;
    // 4
    virtual HRESULT WriteExtData(BSTR name, VARIANT value) = 0;

    static constexpr IID Iid = {0x04DDED34, 0x8EB1, 0x4FF0, {0xB0, 0x4F, 0xDF, 0xE8, 0x1A, 0x84, 0x2B, 0x7E}};

protected:
    ~IDeviceExtData() = default;
};

// The live connection to the device on the bus. The first argument of the
// memory calls selects the memory space; the plug-in always passes 2.
class IEts3DeviceConnection : public IUnknown {
public:
    virtual HRESULT Open() = 0;   // 3
    virtual HRESULT Close() = 0;  // 4
    ETS3_RESERVED(5)
    ETS3_RESERVED(6)
    ETS3_RESERVED(7)
    // 8
    virtual HRESULT WriteMemory(LONG space, USHORT address, LONG length, const BYTE* bytes, LONG reserved1,
                                LONG reserved2) = 0;
    ETS3_RESERVED(9)
    // 10: `bytes` has room for `length` bytes; on failure it is left as it was.
    virtual HRESULT ReadMemory(LONG space, USHORT address, LONG length, BYTE* bytes) = 0;
    ETS3_RESERVED(11)
    ETS3_RESERVED(12)
    ETS3_RESERVED(13)
    ETS3_RESERVED(14)
    ETS3_RESERVED(15)
    ETS3_RESERVED(16)
    ETS3_RESERVED(17)
    ETS3_RESERVED(18)
    ETS3_RESERVED(19)
    ETS3_RESERVED(20)
    // 21: called once after the connection is delivered; the value is not used.
    virtual HRESULT get_State(LONG* state) = 0;

    static constexpr IID Iid = {0xC6C0A3CD, 0x6520, 0x4F5B, {0xAF, 0x59, 0xCC, 0xE3, 0xA5, 0xDA, 0x61, 0xA3}};

protected:
    ~IEts3DeviceConnection() = default;
};

// The application procedure the host's main window hands out for the
// registered message "ETS3:GETAPPPROC" with lParam "GetLifeDeviceConnection".
// The connection arrives in `connection`; the plug-in looks at it 100 ms later.
using GetLifeDeviceConnectionProc = HRESULT (*)(IDevice* device, LONG reserved1, LONG reserved2, LONG reserved3,
                                                REFIID riid, void** connection);

inline constexpr const char* GetAppProcMessage = "ETS3:GETAPPPROC";
inline constexpr const char* GetLifeDeviceConnectionName = "GetLifeDeviceConnection";

// The tool's trace log: created by CLSID, used through two interfaces.
inline constexpr CLSID CLSID_TraceLog = {0x7525BFB6, 0xF4C1, 0x11D3, {0xB2, 0x9A, 0x00, 0x10, 0x4B, 0x09, 0x1E, 0x6B}};

class ITraceLog : public IUnknown {
public:
    // 3: one line of the log at `level`.
    virtual HRESULT Trace(LONG level, BSTR text) = 0;
    // 4: nonzero in `enabled` when `level` is logged at all.
    virtual HRESULT IsLevelEnabled(LONG level, SHORT* enabled) = 0;

    static constexpr IID Iid = {0xC95E37E8, 0xF4E3, 0x11D3, {0xB2, 0x9A, 0x00, 0x10, 0x4B, 0x09, 0x1E, 0x6B}};

protected:
    ~ITraceLog() = default;
};

class ITraceLogSource : public IUnknown {
public:
    ETS3_RESERVED(3)
    ETS3_RESERVED(4)
    ETS3_RESERVED(5)
    ETS3_RESERVED(6)
    ETS3_RESERVED(7)
    ETS3_RESERVED(8)
    ETS3_RESERVED(9)
    // 10: the name the log shows as the source of later lines.
    virtual HRESULT put_SourceName(BSTR name) = 0;

    static constexpr IID Iid = {0x7525BFB5, 0xF4C1, 0x11D3, {0xB2, 0x9A, 0x00, 0x10, 0x4B, 0x09, 0x1E, 0x6B}};

protected:
    ~ITraceLogSource() = default;
};

inline constexpr LONG TraceError = 2;
inline constexpr LONG TraceInfo = 4;

#undef ETS3_RESERVED

}  // namespace ets3

// The plug-in's exported entry points, as a host finds them with dlsym.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, LPVOID* object);
using DllCanUnloadNowFn = HRESULT (*)();
}
