/*
 * Makes controls draw pictures in the screen's colours. Attach gets the screen's profile, fetched
 * from the X server at the first request unless one was set before, and gives the control a
 * conversion to it from the picture's profile. That conversion is fixed when Attach runs: after
 * SetScreenProfile a control needs another Attach to follow. Lock guards the profile and its two
 * flags.
 */
#include "DisplayColour.h"

#include "Colour.h"
#include "Controls.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace DisplayColour {

namespace {

std::mutex Lock;
// Kept apart from Screen's content, because an empty profile is a valid choice and must not cause
// a system read.
bool Chosen = false;  // SetScreenProfile was called
// Set even when no profile was found, so ScreenProfile asks the system only once.
bool Read = false;    // the system's profile was read
TProfile Screen;

}  // namespace

TProfile SystemScreenProfile()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return {};
    static const char name[] = "_ICC_PROFILE";
    // Looks the atom up without creating it, so the answer is none where no program has used the
    // name. The caller must free xcb replies.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name),
                              nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    // At most 16 MB (the length is counted in 32-bit units).
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, screens.data->root, atom->atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 4u << 20),
                               nullptr),
        &std::free);
    // A property that is not set comes back with format 0.
    if (!property || property->format != 8)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(xcb_get_property_value(property.get()));
    TProfile profile(bytes, bytes + xcb_get_property_value_length(property.get()));
    if (Colour::ProfileSpace(profile) != Colour::TSpace::Rgb)
        profile.clear();
    return profile;
}

TProfile ScreenProfile()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!Chosen && !Read) {
        Screen = SystemScreenProfile();
        Read = true;
    }
    return Screen;
}

void SetScreenProfile(const TProfile& Profile)
{
    std::lock_guard<std::mutex> guard(Lock);
    Screen = Profile;
    Chosen = true;
}

void Attach(TImageControl& Control, const TProfile& Picture)
{
    const TProfile screen = ScreenProfile();
    const Colour::TTransformPtr transform = Colour::Between(Picture, screen);
    // Removes a conversion left from an earlier picture.
    if (!transform) {
        Control.SetDisplayConvert({});
        return;
    }
    // The control converts each band of a paint on its own thread.
    Control.SetDisplayConvert([transform](uint32_t* pixels, size_t count) {
        Colour::ConvertPixels(*transform, pixels, count);
    });
}

}  // namespace DisplayColour
