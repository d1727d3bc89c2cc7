// The command line's progress bar. When standard error is a terminal (and
// --quiet was not given) long commands draw one line that they keep
// rewriting: a bar, how far they are, what they work on, the rate and the
// time left. Anywhere else (a pipe, a log file) nothing is drawn and the
// commands print their usual lines instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class TProgressBar {
public:
    // Shown: the bar is drawn (see Wanted).
    explicit TProgressBar(bool Shown, std::string Unit = "files");
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    // Standard error is a terminal and Quiet is false.
    static bool Wanted(bool Quiet);

    bool Shown() const { return FShown; }
    // Done of Total units, working on Current. Redrawn at most ten times a
    // second, and always at the last unit. Safe from any thread.
    void Update(int64_t Done, int64_t Total, const std::string& Current);
    // A fraction 0..1 of one unit of work (a filter's progress).
    void Fraction(double Fraction, const std::string& Current);
    // Prints Line on standard error above the bar, whole, from any thread.
    void Print(const std::string& Line);
    // Clears the bar's line.
    void Finish();

private:
    void Draw(const std::string& Text);
    void Clear();

    bool FShown;
    std::string FUnit;
    std::mutex FLock;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLastDraw;
    std::string FLine;  // the bar as last drawn; empty: nothing on screen
};

// Whether --quiet stands at args[i]; the commands that show progress read it.
bool IsQuietOption(const std::string& Argument);
