/*
 * Keeps one line on standard error up to date while a long command runs. Update and Fraction build
 * the text and pass it to Draw, which records it in FLine; Print takes the bar off, writes its
 * line and puts the bar back. FLock guards FLine and the time of the last draw. Draw and Clear do
 * not take the lock themselves, so their callers must hold it.
 */
#include "Progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

constexpr int BarWidth = 24;
constexpr int LineWidth = 100;

// Rounds to whole seconds before splitting: 59.6 gives "1:00" and 3725 gives "1:02:05".
std::string Duration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return "--:--";
    const int64_t s = std::llround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    return text;
}

// fraction must lie in 0..1, or one of the two lengths turns negative. It is cut, not rounded, so
// the last cell fills only at 1: 0.5 gives 12 of 24.
std::string Bar(double fraction)
{
    const int filled = static_cast<int>(fraction * BarWidth);
    return "[" + std::string(filled, '#') + std::string(BarWidth - filled, '.') + "]";
}

}  // namespace

bool IsQuietOption(const std::string& Argument)
{
    return Argument == "--quiet";
}

bool TProgressBar::Wanted(bool Quiet)
{
    return !Quiet && isatty(STDERR_FILENO) == 1;
}

TProgressBar::TProgressBar(bool Shown, std::string Unit)
    : FShown(Shown), FUnit(std::move(Unit)), FStart(std::chrono::steady_clock::now())
{
}

TProgressBar::~TProgressBar()
{
    Finish();
}

void TProgressBar::Update(int64_t Done, int64_t Total, const std::string& Current)
{
    if (!FShown)
        return;
    std::lock_guard lock(FLock);
    const auto now = std::chrono::steady_clock::now();
    // The first draw and the last unit pass this limit; an empty FLine means that no bar is on
    // screen yet.
    if (Done < Total && !FLine.empty() && now - FLastDraw < std::chrono::milliseconds(100))
        return;
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    const double fraction = Total > 0 ? static_cast<double>(Done) / static_cast<double>(Total) : 0;
    std::ostringstream text;
    text << Bar(fraction) << " " << Done << "/" << Total << " " << Current;
    // Without a unit done or time passed there is no rate to divide by. For 50 of 200 after 10 s
    // the rate is 5.00 and the 150 left take "0:30".
    if (Done > 0 && seconds > 0) {
        const double rate = static_cast<double>(Done) / seconds;
        text.precision(rate < 10 ? 2 : 0);
        text << std::fixed << "  " << rate << " " << FUnit << "/s, "
             << Duration(static_cast<double>(Total - Done) / rate) << " left";
    }
    FLastDraw = now;
    Draw(text.str());
}

void TProgressBar::Fraction(double Fraction, const std::string& Current)
{
    if (!FShown)
        return;
    std::lock_guard lock(FLock);
    const auto now = std::chrono::steady_clock::now();
    if (Fraction < 1.0 && !FLine.empty() && now - FLastDraw < std::chrono::milliseconds(100))
        return;
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    std::ostringstream text;
    text << Bar(Fraction) << " " << static_cast<int>(Fraction * 100) << " % " << Current;
    // Assumes the rest runs at the pace so far: 30 s at 0.25 leaves 30 * 0.75 / 0.25 = 90 s, shown
    // as "1:30".
    if (Fraction > 0 && seconds > 0)
        text << "  " << Duration(seconds * (1 - Fraction) / Fraction) << " left";
    FLastDraw = now;
    Draw(text.str());
}

void TProgressBar::Print(const std::string& Line)
{
    // One write per line under the lock: the engine's status lines and the
    // writer thread's lines of the files written never run into each other.
    std::lock_guard lock(FLock);
    if (!FShown) {
        std::cerr << Line + "\n";
        return;
    }
    // Copied first, because Clear empties FLine.
    const std::string bar = FLine;
    Clear();
    std::cerr << Line + "\n";
    if (!bar.empty())
        Draw(bar);
}

// A second call finds FLine empty and writes nothing, so the destructor may follow an explicit
// Finish.
void TProgressBar::Finish()
{
    if (!FShown)
        return;
    std::lock_guard lock(FLock);
    Clear();
}

void TProgressBar::Draw(const std::string& Text)
{
    // Kept short because the erase sequence clears a single terminal row; a wrapped bar would
    // leave its upper row behind.
    FLine = Text.size() > LineWidth ? Text.substr(0, LineWidth) : Text;
    std::cerr << "\r\x1b[2K" << FLine << std::flush;
}

void TProgressBar::Clear()
{
    if (FLine.empty())
        return;
    std::cerr << "\r\x1b[2K" << std::flush;
    FLine.clear();
}
