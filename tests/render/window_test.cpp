/*
 * Checks Window where it is easiest to break: queries made without Create, the cursor set through
 * the static SetCursor, and a window hidden after it was created. The two tests that start SDL end
 * with SDL_Quit, so neither leaves the library running for the next.
 */
#include "render/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace kt::render {
namespace {

TEST(WindowWithoutCreate, QueriesAreHarmless) {
    Window w;
    // The sizes start at -1, so a GetDrawableSize that wrote nothing would fail the checks for 0.
    int width = -1, height = -1;
    w.GetDrawableSize(&width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(w.GetNativeHandle(), nullptr);
    EXPECT_TRUE(w.IsMinimized());  // nothing can be shown
    w.Destroy();
    EXPECT_EQ(w.Handle(), nullptr);
}

TEST(WindowCursor, OnlyAChangeOfKindSetsTheCursor) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Cursor* initial = SDL_GetCursor();
    Window::SetCursor(0);  // the first kind set is the arrow: nothing changes
    EXPECT_EQ(SDL_GetCursor(), initial);
    Window::SetCursor(1);
    SDL_Cursor* hand = SDL_GetCursor();
    EXPECT_NE(hand, initial);
    Window::SetCursor(1);
    EXPECT_EQ(SDL_GetCursor(), hand);
    Window::SetCursor(7);  // any other kind is the arrow
    EXPECT_NE(SDL_GetCursor(), hand);
    SDL_Quit();
}

TEST(WindowMinimized, AHiddenWindowCountsAsMinimisedThoughItKeepsItsSize) {
    Window w;
    ASSERT_TRUE(w.Create("minimised test", 320, 240));
    EXPECT_FALSE(w.IsMinimized());
    SDL_HideWindow(w.Handle());
    // The size is read while hidden: it stays above 0, so IsMinimized cannot rest on the size
    // alone.
    int width = 0, height = 0;
    w.GetDrawableSize(&width, &height);
    EXPECT_GT(width, 0);
    EXPECT_TRUE(w.IsMinimized());
    SDL_ShowWindow(w.Handle());
    EXPECT_FALSE(w.IsMinimized());
    w.Destroy();
    SDL_Quit();
}

}  // namespace
}  // namespace kt::render
