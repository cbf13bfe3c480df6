#include "platform/x11/x11_errors.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

xcb_generic_error_t error(std::uint8_t code, std::uint8_t major, std::uint16_t minor,
                          std::uint32_t resource) {
  xcb_generic_error_t made{};
  made.error_code = code;
  made.major_code = major;
  made.minor_code = minor;
  made.resource_id = resource;
  return made;
}

TEST(DescribeXErrorTest, NamesCoreErrorsAndRequestsAndNumbersTheRest) {
  EXPECT_EQ(describeXError(nullptr, error(3, 14, 0, 0x400001)),
            "BadWindow (error 3) on GetGeometry (request 14.0), value 0x400001");
  EXPECT_EQ(describeXError(nullptr, error(8, 73, 0, 0x2a)),
            "BadMatch (error 8) on GetImage (request 73.0), value 0x2a");
  EXPECT_EQ(describeXError(nullptr, error(8, 130, 4, 1)),
            "BadMatch (error 8) on extension request (request 130.4), value 0x1");
  EXPECT_EQ(describeXError(nullptr, error(151, 99, 0, 0)),
            "extension error (error 151) on core request (request 99.0), value 0x0");
}

}  // namespace
}  // namespace glimpse
