/*
 * Checks that a register report turns into nine bytes and back unchanged: byte 0 is zero when
 * encoded and ignored when decoded, then address and data follow as four bytes each, highest
 * first.
 */
#include "usb/report.h"

#include <gtest/gtest.h>

#include "linktest.h"

namespace {

const auto* const kQuietTrace = ::testing::AddGlobalTestEnvironment(new velmora_test::QuietTrace);

struct CodecCase {
    usb::RegisterReport report;
    usb::ReportBytes bytes;
};

TEST(RegisterReportCodec, EncodesAndDecodesMostSignificantByteFirst) {
    // The third case shows the order: data 0x4E200014 fills bytes 5 to 8 as 4E 20 00 14.
    const CodecCase cases[] = {
        {{0x00000000, 0x00000000}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0x80000007, 0x00000000}, {0, 0x80, 0, 0, 0x07, 0, 0, 0, 0}},
        {{0x00000205, 0x4E200014}, {0, 0, 0, 0x02, 0x05, 0x4E, 0x20, 0x00, 0x14}},
        {{0x00000000, 0xFFFFFFFF}, {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x12345678, 0x9ABCDEF0}, {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.report.address << "/" << c.report.data);
        EXPECT_EQ(usb::EncodeReport(c.report), c.bytes);
        EXPECT_EQ(usb::DecodeReport(c.bytes.data()), c.report);
    }
}

TEST(RegisterReportCodec, DecodeDoesNotLookAtTheReportNumber) {
    usb::ReportBytes bytes = usb::EncodeReport({0x80000001, 0x123});
    // Encoding left 0 here, so a decoder that used this byte would now give another result.
    bytes[0] = 0x5A;
    EXPECT_EQ(usb::DecodeReport(bytes.data()), (usb::RegisterReport{0x80000001, 0x123}));
}

}  // namespace
