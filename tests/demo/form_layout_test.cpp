// The form's layout table, DPI scaling and anchors.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "demo/form_layout.h"
#include "demo/log_lines.h"

namespace tavrel::demo {
namespace {

TEST(FormLayout, EveryControlOnceWithItsOwnId) {
  std::set<int> ids;
  // insert reports false for an ID already in the set, so a duplicate fails with the control's
  // name.
  for (const auto& c : FormLayout()) EXPECT_TRUE(ids.insert(c.Id).second) << c.Name;
  // Adding or removing a control means changing this number too.
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(FindControl(idLog1)->Rect, (TRect{8, 232, 625, 153}));
  EXPECT_EQ(FindControl(idMsg)->Anchors, akLeft | akTop | akRight);
  EXPECT_EQ(FindControl(idLog1)->Anchors, akLeft | akTop | akRight | akBottom);
  EXPECT_EQ(std::wstring(FindControl(idButton3)->Caption), L"C&heck connection");
}

struct TAnchorCase {
  const char* What;
  unsigned Anchors;
  TRect Expected;
};

// A control at 10, 20, 100 x 50 in a 400 x 300 client area that grows to 450 x 280.
const TAnchorCase kAnchors[] = {
    {"left and top: stays", akLeft | akTop, {10, 20, 100, 50}},
    {"left, top and right: stretches across", akLeft | akTop | akRight, {10, 20, 150, 50}},
    {"all four: stretches both ways", akLeft | akTop | akRight | akBottom, {10, 20, 150, 30}},
    {"right and bottom: moves", akRight | akBottom, {60, 0, 100, 50}},
};

class Anchors : public ::testing::TestWithParam<TAnchorCase> {};

TEST_P(Anchors, FollowTheClientArea) {
  // The area grows by 50 across and shrinks by 20 down. Opposite anchors put that into the size,
  // 100 to 150 and 50 to 30; right and bottom alone put it into the position, 10 to 60 and 20 to
  // 0.
  EXPECT_EQ(Anchored({10, 20, 100, 50}, GetParam().Anchors, 400, 300, 450, 280), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Anchors, ::testing::ValuesIn(kAnchors));

TEST(FormLayout, ScalesToTheScreensDpi) {
  EXPECT_EQ(Scale(TRect{8, 232, 625, 153}, 96), (TRect{8, 232, 625, 153}));
  // The factor is 144 / 96 = 1.5, and halves round up: 625 gives 937.5 and so 938, 153 gives 229.5
  // and so 230.
  EXPECT_EQ(Scale(TRect{8, 232, 625, 153}, 144), (TRect{12, 348, 938, 230}));
  // Negative halves round away from zero: -14 * 120 / 96 is -17.5 and becomes -18.
  EXPECT_EQ(Scale(-14, 120), -18);
}

TEST(LogLines, Formats) {
  // The state is printed as an unsigned byte, so -1 reads 255.
  EXPECT_EQ(ConnectionLine(-1), "Connection: 255");
  EXPECT_EQ(ConnectionLine(0), "Connection: 0");
  EXPECT_EQ(SubmitLine("1/2/2026 10:00:00", "+491", "hi"), "> 1/2/2026 10:00:00) +491 \"hi\"");
  EXPECT_EQ(DeliveryLine("S", "+49", "text"), "< S) +49 \"text\"");
  EXPECT_EQ(NotificationLine("S", "+49", 0, "D"), "! S) +49 Status:0 D");
  // The frame's own line end is dropped.
  EXPECT_EQ(ControlLogLine("frame\r\n"), "frame");
}

} // namespace
} // namespace tavrel::demo
