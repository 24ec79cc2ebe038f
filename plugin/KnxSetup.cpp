#include "plugin/KnxSetup.h"

#include "plugin/ProjectStorage.h"

#include <cstring>
#include <string>

namespace norvex {

namespace {

using Record = std::array<std::uint8_t, record::RecordSize>;

// A zero-terminated prefix within its tail field.
std::string TailText(const Record& rec, std::size_t offset, std::size_t length)
{
    // strnlen stops at the field's end, so a prefix that fills its field without a zero is taken
    // whole and nothing behind it is read.
    const char* text = reinterpret_cast<const char*>(rec.data() + offset);
    return std::string(text, strnlen(text, length));
}

std::string Prefix(const Record& rec, std::size_t which)
{
    const record::TailText& field = record::TailTexts[which];
    return TailText(rec, field.offset, field.length);
}

// The values index record::TailTexts directly, so their order has to match that table.
enum PrefixIndex { BallastPrefix = 0, GroupPrefix = 1, EmergencyPrefix = 2 };

std::uint8_t ObjectValue(const Record& rec, int i)
{
    // The index is not checked; the callers here stay within 0 to 5.
    return rec[record::TailValuesOffset + static_cast<std::size_t>(i)];
}

class SlotSetup {
public:
    SlotSetup(ProjectStorage& storage, const Record& rec) : s_(storage), rec_(rec) {}

    void Run(long p)
    {
        const record::ConstSlotView slot = record::slotIn(rec_, static_cast<std::size_t>(p));
        const long a = slot.address();
        const std::uint8_t kind = slot.kind();
        // Positions below NodeSlots are for nodes, the rest for groups. A used slot whose kind
        // does not fit its range gets no call at all, so its settings stay as they were. The
        // emergency type is tested before the plain node because both carry KindNode.
        const bool nodeSlot = p < static_cast<long>(record::NodeSlots);
        if (a == record::FreeAddress)
            Free(p, nodeSlot);
        else if (nodeSlot && kind == record::KindNode && slot.deviceType() == record::DeviceTypeEmergency)
            EmergencyNode(p, a);
        else if (nodeSlot && kind == record::KindNode)
            BallastNode(p, a);
        else if (!nodeSlot && kind == record::KindGroup)
            Group(p, a);
    }

private:
    void Params(long first, int count, bool on)
    {
        for (int i = 0; i < count; ++i)
            s_.SetParamNumber(first + i, on);
    }
    void Names(long first, int count, const std::string& name)
    {
        for (int i = 0; i < count; ++i)
            s_.NameObjectKey(first + i, name);
    }
    // Objects first..first+count-1 get V0.. in order.
    void ValueFlags(long first, int count)
    {
        for (int i = 0; i < count; ++i)
            s_.FlagObjectKey(first + i, ObjectValue(rec_, i));
    }

    void Free(long p, bool nodeSlot)
    {
        Params(application::SlotBase(p), application::SlotCount, false);
        if (nodeSlot)
            Params(application::EmergencyBase(p), application::EmergencyCount, false);
        s_.SetParamNumber(application::SlotEnable(p), false);
    }

    void EmergencyNode(long p, long a)
    {
        const std::string name = Prefix(rec_, EmergencyPrefix) + std::to_string(a);
        Names(application::EmergencyBase(a), application::EmergencyCount, name);
        Names(application::SlotBase(a), application::SlotCount, name);
        s_.NameObjectKey(application::SlotEnable(p), name);
        Params(application::EmergencyBase(p), application::EmergencyCount, true);
        s_.SetParamNumber(application::SlotEnable(p), true);
        Params(application::SlotBase(p), application::SlotCount, true);
        ValueFlags(application::SlotBase(p), application::SlotCount);
        for (int i = 0; i < application::EmergencyCount; ++i)
            s_.FlagObjectKey(application::EmergencyBase(p) + i,
                             ObjectValue(rec_, i < application::EmergencyStatusCount ? 1 : 0));
        s_.FlagObjectKey(application::SlotEnable(p), ObjectValue(rec_, 0));
    }

    void BallastNode(long p, long a)
    {
        const std::string name = Prefix(rec_, BallastPrefix) + std::to_string(a);
        Names(application::SlotBase(a), application::SlotCount, name);
        s_.NameObjectKey(application::SlotEnable(p), name);
        Params(application::SlotBase(p), application::SlotCount, true);
        s_.SetParamNumber(application::SlotEnable(p), true);
        Params(application::EmergencyBase(p), application::EmergencyCount, false);
        ValueFlags(application::SlotBase(p), application::SlotCount);
        s_.FlagObjectKey(application::SlotEnable(p), ObjectValue(rec_, 0));
    }

    void Group(long p, long a)
    {
        const std::string name = Prefix(rec_, GroupPrefix) + std::to_string(a);
        Names(application::SlotBase(a + static_cast<long>(record::FirstGroupSlot)), application::SlotCount, name);
        s_.NameObjectKey(application::SlotEnable(p), name);
        Params(application::SlotBase(p), application::GroupSlotCount, true);
        s_.SetParamNumber(application::SlotEnable(p), true);
        ValueFlags(application::SlotBase(p), application::GroupSlotCount);
        s_.FlagObjectKey(application::SlotEnable(p), ObjectValue(rec_, 0));
    }

    ProjectStorage& s_;
    const Record& rec_;
};

// Block parameters keep their texts through a reset.
bool IsBlockNumber(long n) { return pipe_msg::blockSlot(static_cast<std::uint16_t>(n)).has_value(); }

void ClearAllParameters(ProjectStorage& storage)
{
    for (long n = 1; n < static_cast<long>(MapSize); ++n) {
        if (IsBlockNumber(n))
            continue;
        storage.SetParamNumber(n, false);
        Sleep(1);
    }
    storage.SetParamNumber(application::SceneNumber, false);
}

}  // namespace

void SetUpKnx(ProjectStorage& storage, const Record& rec)
{
    if (rec[record::ClearParametersFlag] == 1)
        ClearAllParameters(storage);
    storage.SetParamNumber(application::SceneNumber, true);
    storage.NameObjectKey(application::SceneNumber, application::SceneObjectName);
    SlotSetup setup(storage, rec);
    for (long p = 0; p < static_cast<long>(record::SlotCount); ++p)
        setup.Run(p);
}

}  // namespace norvex
