// The window's drawing through the screen's ICC profile: the profile the
// system gives for the screen (X11's _ICC_PROFILE property of the root
// window, which colour managers such as colord set; Qt 6.4 reports none of
// its own), else sRGB. The document's planes keep their own values and
// profile; only what is drawn is converted, through a transform cached per
// pair of profiles (Colour.h).
#pragma once

#include <vector>

class TImageControl;

namespace DisplayColour {

using TProfile = std::vector<unsigned char>;

// The screen's profile: the one set by SetScreenProfile, else the system's
// (read once), else empty (sRGB).
TProfile ScreenProfile();

// Replaces the system's screen profile (empty: sRGB); for a user's choice
// and for tests.
void SetScreenProfile(const TProfile& Profile);

// The profile X11 gives for the first screen, or empty.
TProfile SystemScreenProfile();

// Control draws pictures in Picture's profile (empty: sRGB) through the
// screen's profile; nothing is converted while both are sRGB.
void Attach(TImageControl& Control, const TProfile& Picture);

}  // namespace DisplayColour
