// Every telegram form against bytes written by hand from the standard.
#include "knx/Address.h"
#include "knx/Application.h"
#include "knx/Cemi.h"
#include "tests/knx/Golden.h"
#include "knx/KnxNetIp.h"

#include <gtest/gtest.h>

namespace knx {
namespace {

using golden::Hex;
using golden::Text;

// One telegram in both forms: the structure the code works with and its bytes as hex text in the
// format of Text(), upper case with single spaces.
struct TpduCase {
    const char* name;
    Tpdu tpdu;
    const char* bytes;
};

const std::vector<TpduCase>& TpduCases()
{
    static const std::vector<TpduCase> cases = {
        {"T_Connect", ConnectTpdu(), "80"},
        {"T_Disconnect", DisconnectTpdu(), "81"},
        {"T_ACK seq 0", AckTpdu(0), "C2"},
        {"T_ACK seq 5", AckTpdu(5), "D6"},
        {"T_ACK seq 15", AckTpdu(15), "FE"},
        {"T_NAK seq 1", NakTpdu(1), "C7"},
        {"descriptor read seq 0", DataConnectedTpdu(0, EncodeApdu(DeviceDescriptorRead(0))), "43 00"},
        {"descriptor response seq 0", DataConnectedTpdu(0, EncodeApdu(DeviceDescriptorResponse(0, {0x07, 0x05}))),
         "43 40 07 05"},
        {"memory write 8 bytes seq 1",
         DataConnectedTpdu(1, EncodeApdu(MemoryWrite(0xF123, {0x00, 0x0A, 0xFF, 0xFE, 0xAA, 0x0B, 0x90, 0x00}))),
         "46 88 F1 23 00 0A FF FE AA 0B 90 00"},
        {"memory read 8 bytes seq 2", DataConnectedTpdu(2, EncodeApdu(MemoryRead(0xF123, 8))), "4A 08 F1 23"},
        {"memory response 8 bytes seq 0",
         DataConnectedTpdu(0, EncodeApdu(MemoryResponse(0xF123, {0x00, 0x0A, 0xFF, 0xFE, 0xAA, 0xFF, 0x06, 0x00}))),
         "42 48 F1 23 00 0A FF FE AA FF 06 00"},
        {"programming byte seq 15", DataConnectedTpdu(15, EncodeApdu(MemoryWrite(0x0060, {0x9F}))), "7E 81 00 60 9F"},
        {"refused read's response seq 3", DataConnectedTpdu(3, EncodeApdu(MemoryResponse(0x1234, {}))), "4E 40 12 34"},
        {"connectionless memory read", Tpdu{TpduType::T_Data_Individual, 0, EncodeApdu(MemoryRead(0x0060, 1))},
         "02 01 00 60"},
        // Device management of a mask 0705 device.
        {"manufacturer ID read seq 0", DataConnectedTpdu(0, EncodeApdu(PropertyValueRead(0, 12, 1, 1))),
         "43 D5 00 0C 10 01"},
        {"manufacturer ID response seq 0",
         DataConnectedTpdu(0, EncodeApdu(PropertyValueResponse(0, 12, 1, 1, {0x00, 0x83}))), "43 D6 00 0C 10 01 00 83"},
        {"serial number's element count seq 3", DataConnectedTpdu(3, EncodeApdu(PropertyValueRead(0, 11, 1, 0))),
         "4F D5 00 0B 10 00"},
        {"no such property seq 1", DataConnectedTpdu(1, EncodeApdu(PropertyValueResponse(0, 99, 0, 1, {}))),
         "47 D6 00 63 00 01"},
        {"property of element 0x123", DataConnectedTpdu(0, EncodeApdu(PropertyValueRead(4, 78, 15, 0x123))),
         "43 D5 04 4E F1 23"},
        {"authorize with the default key seq 1", DataConnectedTpdu(1, EncodeApdu(AuthorizeRequest(0xFFFFFFFF))),
         "47 D1 00 FF FF FF FF"},
        {"authorize with a key seq 0", DataConnectedTpdu(0, EncodeApdu(AuthorizeRequest(0x12345678))),
         "43 D1 00 12 34 56 78"},
        {"authorize response level 3 seq 0", DataConnectedTpdu(0, EncodeApdu(AuthorizeResponse(3))), "43 D2 03"},
        {"key not written seq 2", DataConnectedTpdu(2, EncodeApdu(KeyResponse(0xFF))), "4B D4 FF"},
        {"basic restart seq 2", DataConnectedTpdu(2, EncodeApdu(Restart())), "4B 80"},
        {"master reset refused seq 0", DataConnectedTpdu(0, EncodeApdu(RestartResponse(2, 0))), "43 A1 02 00 00"},
        {"individual address read (broadcast)",
         Tpdu{TpduType::T_Data_Individual, 0, EncodeApdu(IndividualAddressRead())}, "01 00"},
        {"individual address response (broadcast)",
         Tpdu{TpduType::T_Data_Individual, 0, EncodeApdu(IndividualAddressResponse())}, "01 40"},
        {"individual address write 1.1.20 (broadcast)",
         Tpdu{TpduType::T_Data_Individual, 0, EncodeApdu(IndividualAddressWrite(0x1114))}, "00 C0 11 14"},
        {"serial number read (broadcast)",
         Tpdu{TpduType::T_Data_Individual, 0,
              EncodeApdu(IndividualAddressSerialNumberRead({0x00, 0x83, 0x12, 0x34, 0x56, 0x78}))},
         "03 DC 00 83 12 34 56 78"},
        {"serial number response (broadcast)",
         Tpdu{TpduType::T_Data_Individual, 0,
              EncodeApdu(IndividualAddressSerialNumberResponse({0x00, 0x83, 0x12, 0x34, 0x56, 0x78}))},
         "03 DD 00 83 12 34 56 78 00 00 00 00"},
        {"serial number write 1.1.20 (broadcast)",
         Tpdu{TpduType::T_Data_Individual, 0,
              EncodeApdu(IndividualAddressSerialNumberWrite({0x00, 0x83, 0x12, 0x34, 0x56, 0x78}, 0x1114))},
         "03 DE 00 83 12 34 56 78 11 14 00 00 00 00"},
        {"property description read by index seq 1", DataConnectedTpdu(1, EncodeApdu(PropertyDescriptionRead(0, 0, 3))),
         "47 D8 00 00 03"},
        {"property description response seq 0",
         DataConnectedTpdu(0, EncodeApdu(PropertyDescriptionResponse({0, 54, 3, true, 0x33, 0x123, 0x30}))),
         "43 D9 00 36 03 B3 01 23 30"},
    };
    return cases;
}

// Checking both directions against the same fixed bytes catches an error that encoder and decoder
// share, which a plain round trip would miss.
TEST(Telegrams, EachTpduHasItsBytesBothWays)
{
    for (const TpduCase& c : TpduCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(EncodeTpdu(c.tpdu)), c.bytes);
        const std::optional<Tpdu> decoded = DecodeTpdu(Hex(c.bytes));
        // Must come before the comparison, which dereferences the result.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, c.tpdu);
    }
}

TEST(Telegrams, ApdusDecodeToTheirFields)
{
    // Decoding goes in layers: DecodeTpdu strips type and sequence, DecodeApdu finds the service,
    // and MemoryFields takes address, count and bytes out of it.
    const std::optional<Tpdu> write = DecodeTpdu(Hex("46 88 F1 23 00 0A FF FE AA 0B 90 00"));
    ASSERT_TRUE(write);
    const std::optional<Apdu> apdu = DecodeApdu(write->apdu);
    ASSERT_TRUE(apdu);
    EXPECT_EQ(apdu->type, ApduType::A_Memory_Write);
    const MemoryAccess fields = MemoryFields(*apdu);
    EXPECT_EQ(fields.address, 0xF123);
    // The count comes from the low bits of 88 and agrees with the bytes that follow; DecodeApdu
    // refuses a telegram where the two differ, as the next test shows.
    EXPECT_EQ(fields.count, 8);
    EXPECT_EQ(Text(fields.bytes), "00 0A FF FE AA 0B 90 00");
    EXPECT_EQ(DescribeApdu(*apdu), "A_Memory_Write 0xF123 8 bytes");
    EXPECT_EQ(DescribeTpdu(*write), "T_Data_Connected seq 1");
}

TEST(Telegrams, MalformedTelegramsAreRefused)
{
    struct Case {
        const char* name;
        const char* bytes;
        bool tpduValid;  // the TPDU decodes; the APDU inside must not
    };
    const Case cases[] = {
        {"nothing", "", false},
        {"T_Connect with a trailing byte", "80 00", false},
        {"T_ACK with a trailing byte", "C2 00", false},
        {"data without its APCI's second byte", "42", false},
        {"group or broadcast data (T_Data_Tag_Group)", "04 00", false},
        {"memory write shorter than its count", "42 88 F1 23 00 0A", true},
        {"memory response longer than its count", "42 41 F1 23 00 0A", true},
        {"memory read with bytes", "42 08 F1 23 00", true},
        {"an APCI no service has (0x3F0)", "43 F0", true},
        {"an APCI no service has (0x382)", "43 82", true},
        {"descriptor read with data", "43 00 01", true},
        {"authorize request without its last key byte", "43 D1 00 FF FF FF", true},
        {"authorize response without its level", "43 D2", true},
        {"property read without its start", "43 D5 00 0C 10", true},
        {"property read with data", "43 D5 00 0C 10 01 00", true},
        {"individual address read with data", "01 00 11", true},
        {"individual address write without its low byte", "00 C0 11", true},
        {"serial number read with five bytes", "03 DC 00 83 12 34 56", true},
        {"serial number write without its reserved bytes", "03 DE 00 83 12 34 56 78 11 14", true},
        {"property description read without its index", "43 D8 00 0B", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Tpdu> tpdu = DecodeTpdu(Hex(c.bytes));
        ASSERT_EQ(tpdu.has_value(), c.tpduValid);
        if (tpdu) {
            EXPECT_FALSE(DecodeApdu(tpdu->apdu));
        }
    }
}

TEST(Telegrams, ManagementApdusDecodeToTheirFieldsAndTheKeyIsNeverShown)
{
    struct Case {
        const char* bytes;
        ApduType type;
        const char* description;
    };
    const Case cases[] = {
        {"03 D5 00 0C 10 01", ApduType::A_PropertyValue_Read, "A_PropertyValue_Read object 0 PID 12 count 1 start 1"},
        {"03 D6 00 0B 10 01 00 83 00 00 00 01", ApduType::A_PropertyValue_Response,
         "A_PropertyValue_Response object 0 PID 11 count 1 start 1"},
        {"03 D1 00 12 34 56 78", ApduType::A_Authorize_Request, "A_Authorize_Request (key not shown)"},
        {"03 D3 00 12 34 56 78", ApduType::A_Key_Write, "A_Key_Write (key not shown)"},
        {"03 D2 0F", ApduType::A_Authorize_Response, "A_Authorize_Response level 15"},
        {"03 80", ApduType::A_Restart, "A_Restart"},
        {"03 81 01 00", ApduType::A_Restart, "A_Restart (master reset)"},
        {"01 00", ApduType::A_IndividualAddress_Read, "A_IndividualAddress_Read"},
        {"00 80", ApduType::A_GroupValue_Write, "A_GroupValue_Write"},
        {"02 C0", ApduType::A_UserMemory_Read, "A_UserMemory_Read"},
        {"00 C0 11 14", ApduType::A_IndividualAddress_Write, "A_IndividualAddress_Write 1.1.20"},
        {"03 DC 00 83 12 34 56 78", ApduType::A_IndividualAddressSerialNumber_Read,
         "A_IndividualAddressSerialNumber_Read 0083:12345678"},
        {"03 DE 00 83 12 34 56 78 11 14 00 00 00 00", ApduType::A_IndividualAddressSerialNumber_Write,
         "A_IndividualAddressSerialNumber_Write 0083:12345678 1.1.20"},
        {"03 D8 00 0B 01", ApduType::A_PropertyDescription_Read, "A_PropertyDescription_Read object 0 PID 11 index 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::optional<Apdu> apdu = DecodeApdu(Hex(c.bytes));
        ASSERT_TRUE(apdu);
        EXPECT_EQ(apdu->type, c.type);
        EXPECT_EQ(DescribeApdu(*apdu), c.description);
        EXPECT_EQ(Text(EncodeApdu(*apdu)), c.bytes) << "the same bytes back";
    }
    const Apdu authorize = *DecodeApdu(Hex("03 D1 00 12 34 56 78"));
    EXPECT_EQ(AuthorizeKey(authorize), 0x12345678u);
    const PropertyAccess property = PropertyFields(*DecodeApdu(Hex("03 D6 04 4E F1 23 AA")));
    EXPECT_EQ(property.objectIndex, 4);
    EXPECT_EQ(property.propertyId, 78);
    EXPECT_EQ(property.count, 15);
    EXPECT_EQ(property.start, 0x123);
    EXPECT_EQ(Text(property.data), "AA");
}

TEST(Telegrams, IndividualAddressesParseAndPrint)
{
    // The area takes four bits, the line four and the device eight: 1.1.5 is 0x1000 + 0x100 + 5.
    // The largest address is therefore 15.15.255.
    EXPECT_EQ(ParseIndividualAddress("1.1.5"), 0x1105);
    EXPECT_EQ(ParseIndividualAddress("15.15.255"), 0xFFFF);
    EXPECT_EQ(ParseIndividualAddress("0.0.2"), 0x0002);
    // Covers the first value beyond each range (16, 16 and 256), missing or empty parts, and
    // anything left over after the third number.
    for (const char* bad : {"", "1.1", "1.1.5.", "16.1.5", "1.16.5", "1.1.256", "1..5", "a.b.c", "1.1.5x", "-1.1.5"})
        EXPECT_FALSE(ParseIndividualAddress(bad)) << bad;
    EXPECT_EQ(FormatIndividualAddress(0x1105), "1.1.5");
    EXPECT_EQ(FormatIndividualAddress(0xFFFF), "15.15.255");
}

TEST(Telegrams, CemiLDataCarriesTheTpdu)
{
    // L_Data.req from knxd's client 0.0.2 to the device 1.1.5: T_Connect.
    const LData connect{CemiCode::L_Data_req, 0xB0, 0x60, 0x0002, 0x1105, {0x80}};
    // The 00 after the code says there is no additional information. The 00 before 80 is the
    // length, which counts the TPDU's bytes after the first, so a one-byte T_Connect has 0.
    EXPECT_EQ(Text(EncodeCemi(connect)), "11 00 B0 60 00 02 11 05 00 80");
    EXPECT_EQ(DecodeCemi(Hex("11 00 B0 60 00 02 11 05 00 80")), connect);

    // L_Data.ind with additional information, which is skipped: the device's
    // memory response.
    const std::optional<LData> ind = DecodeCemi(Hex("29 02 AA BB B0 60 11 05 00 02 03 42 40 00 60"));
    ASSERT_TRUE(ind);
    EXPECT_EQ(ind->code, CemiCode::L_Data_ind);
    EXPECT_EQ(ind->source, 0x1105);
    EXPECT_EQ(ind->destination, 0x0002);
    EXPECT_FALSE(ind->groupDestination());
    EXPECT_EQ(Text(ind->tpdu), "42 40 00 60");

    // Length 01 promises two bytes and one follows. A frame is refused when the length and the
    // bytes present disagree.
    EXPECT_FALSE(DecodeCemi(Hex("11 00 B0 60 00 02 11 05 01 80"))) << "length says two TPDU bytes";
    EXPECT_FALSE(DecodeCemi(Hex("2B 00 B0 60 00 02 11 05 00 80"))) << "a bus monitor frame";
    // The frame ends right after the destination, before the length byte, and must be refused
    // rather than read past its end.
    EXPECT_FALSE(DecodeCemi(Hex("11 00 B0 60 00 02 11 05")));
}

TEST(Telegrams, KnxNetIpTunnellingFrames)
{
    // knxd's CONNECT_REQUEST for a link-layer tunnel, from 127.0.0.1:50000.
    const std::optional<ip::Packet> connect =
        ip::DecodePacket(Hex("06 10 02 05 00 1A 08 01 7F 00 00 01 C3 50 08 01 7F 00 00 01 C3 50 04 04 02 00"));
    // The total length 00 1A is 26: a header of 6, two end points of 8 and the 4 bytes that
    // describe the connection wanted.
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->service, ip::Service::CONNECT_REQUEST);
    const std::optional<ip::ConnectRequest> request = ip::DecodeConnectRequest(connect->body);
    ASSERT_TRUE(request);
    // C3 50 is port 50000, high byte first like the address. Control and data end point are
    // decoded separately, even though they are the same here.
    EXPECT_EQ(request->control, (ip::Endpoint{0x7F000001, 50000}));
    EXPECT_EQ(request->data, (ip::Endpoint{0x7F000001, 50000}));
    EXPECT_EQ(request->connectionType, ip::TunnelConnection);
    EXPECT_EQ(request->layer, ip::TunnelLinkLayer);

    // Channel 1, status 00, then the gateway's end point with port 3671 (0E 57) and the address
    // 1.1.255 (11 FF) given to the tunnel. EncodePacket adds the header and computes the total
    // length: 6 + 2 + 8 + 4 = 20, or 14 in hex.
    EXPECT_EQ(
        Text(ip::EncodePacket(ip::Service::CONNECT_RESPONSE, ip::ConnectResponseBody(1, {0x7F000001, 3671}, 0x11FF))),
        "06 10 02 06 00 14 01 00 08 01 7F 00 00 01 0E 57 04 04 11 FF");
    // A refusal has just the channel, 00 as none was opened, and the status 24, so the packet is 8
    // bytes long.
    EXPECT_EQ(
        Text(ip::EncodePacket(ip::Service::CONNECT_RESPONSE, ip::ConnectErrorBody(ip::Status::E_NO_MORE_CONNECTIONS))),
        "06 10 02 06 00 08 00 24");

    // Takes the body alone, without the six header bytes: the channel, a reserved 00 and the
    // control end point.
    const std::optional<ip::ChannelRequest> state = ip::DecodeChannelRequest(Hex("01 00 08 01 7F 00 00 01 C3 50"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->channel, 1);
    EXPECT_EQ(Text(ip::EncodePacket(ip::Service::CONNECTIONSTATE_RESPONSE,
                                    ip::ChannelResponseBody(1, ip::Status::E_NO_ERROR))),
              "06 10 02 08 00 08 01 00");

    // The body starts with a connection header of four bytes: its length 04, the channel, the
    // sequence number and a reserved 00. What follows is the cEMI frame, passed on unchanged.
    const std::optional<ip::TunnellingRequest> tunnel =
        ip::DecodeTunnellingRequest(Hex("04 01 07 00 11 00 B0 60 00 02 11 05 00 80"));
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->channel, 1);
    EXPECT_EQ(tunnel->sequence, 7);
    EXPECT_EQ(Text(tunnel->cemi), "11 00 B0 60 00 02 11 05 00 80");
    // The acknowledgement repeats channel and sequence number of the request, with the status in
    // the fourth byte of the same header.
    EXPECT_EQ(Text(ip::EncodePacket(ip::Service::TUNNELLING_ACK, ip::TunnellingAckBody(1, 7, ip::Status::E_NO_ERROR))),
              "06 10 04 21 00 0A 04 01 07 00");

    // The header claims 27 bytes and the datagram has 8.
    EXPECT_FALSE(ip::DecodePacket(Hex("06 10 02 05 00 1B 08 01"))) << "total length is not the datagram's";
    // The length of 6 is right for a bare header, so it is the version byte 20 instead of 10 that
    // gets this one refused.
    EXPECT_FALSE(ip::DecodePacket(Hex("06 20 02 05 00 06"))) << "another protocol version";
    EXPECT_FALSE(ip::DecodeConnectRequest(Hex("08 01 7F 00 00 01 C3 50"))) << "no data end point, no CRI";
}

}  // namespace
}  // namespace knx
