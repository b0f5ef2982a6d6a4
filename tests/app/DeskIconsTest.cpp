/*
 * Checks that SetDesktopIconColors sets only the colours that differ from the view's current ones,
 * background before text. When anything changed, it then redraws every item once and updates the
 * view. The checks use a fake view that logs each call.
 */
#include "app/DeskIcons.h"
#include "platform/DesktopIconView.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A list view that keeps its colours and logs what it is asked to do.
class FakeView : public IDesktopIconView {
public:
    // The fake starts with a white background and black text. It has 7 items, so a full redraw
    // logs as "redraw 0..6".
    TColor back = 0x00FFFFFF, text = 0;
    int items = 7;
    std::vector<std::string> log;
    TColor TextBkColor() override { return back; }
    TColor TextColor() override { return text; }
    void SetTextBkColor(TColor c) override
    {
        back = c;
        log.push_back("bk " + std::to_string(c));
    }
    void SetTextColor(TColor c) override
    {
        text = c;
        log.push_back("text " + std::to_string(c));
    }
    int ItemCount() override { return items; }
    void RedrawItems(int first, int last) override
    {
        log.push_back("redraw " + std::to_string(first) + ".." + std::to_string(last));
    }
    void Update() override { log.push_back("update"); }
};

// Name becomes the suffix of each generated test's name, through the lambda at the end of the
// instantiation.
struct ColourCase {
    const char* name;
    TColor text, back;
    bool transparent;
    std::vector<std::string> expected;
};

class IconColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(IconColours, SetsWhatDiffersAndRedrawsOnce)
{
    const ColourCase& c = GetParam();
    FakeView view; // starts with white background, black text
    SetDesktopIconColors(&view, c.text, c.back, c.transparent);
    EXPECT_EQ(view.log, c.expected);
}

// Colours are logged in decimal: clRed as 255, clBlue as 16711680. CLR_NONE, set when the view is
// transparent, is logged as 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, IconColours,
    ::testing::Values(
        ColourCase{"same", 0, 0x00FFFFFF, false, {}},
        ColourCase{"text", clRed, 0x00FFFFFF, false, {"text 255", "redraw 0..6", "update"}},
        ColourCase{"back", 0, clBlue, false, {"bk 16711680", "redraw 0..6", "update"}},
        ColourCase{"both", clWhite, clBlack, false, {"bk 0", "text 16777215", "redraw 0..6", "update"}},
        // Transparent ignores the background argument, even one equal to the current.
        ColourCase{"transparent", 0, 0x00FFFFFF, true, {"bk 4294967295", "redraw 0..6", "update"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call logs bk, text, redraw and update. After it, the view already reports CLR_NONE and
// red, so the second call finds nothing to change and logs nothing.
TEST(IconColours, SecondCallWithTheSameColoursDoesNotRedraw)
{
    FakeView view;
    SetDesktopIconColors(&view, clRed, clBlack, true);
    const size_t first = view.log.size();
    EXPECT_EQ(first, 4u);
    SetDesktopIconColors(&view, clRed, clBlack, true);
    EXPECT_EQ(view.log.size(), first);
    EXPECT_EQ(view.back, CLR_NONE);
}

// No desktop view is found in the test environment. The test passes as long as these calls return
// with nothing to act on.
TEST(IconColours, NoViewNoEffect)
{
    EXPECT_EQ(FindDesktopIconView(), nullptr);
    SetDesktopIconColors(nullptr, clRed, clBlack, false);
    SetDesktopIconColors(clRed, clBlack, false); // the desktop's own: finds no view
    RefreshDesktop();
}

} // namespace
