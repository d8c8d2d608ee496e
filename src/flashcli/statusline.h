// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// One status line of kestrova-flash on a terminal, in parts, and the rule that fits it into
// the terminal's width. At full length the parts read, two blanks apart:
//
//     COM3  programming unit 4  [#######                       ]  25%  Elapsed time: 00:10  passed
//     3  failed 0 lead                      bar and percentage  (estimate)  timing tail
//
// Any part may be missing (one unit's bar has no lead and no tail). Where the full line is
// wider than the terminal, it is shortened step by step, the first step that fits winning:
//   1. the timing goes;
//   2. the bar narrows, down to ShortestBar;
//   3. the estimate goes (the bar may widen again);
//   4. the bar goes, the percentage stays;
//   5. the short forms: the short lead and tail, one blank between the parts;
//   6. the short form is cut at the edge.
// A line never wraps, so that redrawing it in place keeps the lines below where they were.
struct StatusLine {
    static constexpr int BarWidth = 30;
    static constexpr int ShortestBar = 10;

    QString lead;      // "COM3  programming unit 4"; empty for none
    QString shortLead; // the lead in fewer columns ("COM3 programming 4"); empty: the lead
    int percent = -1;  // the bar and the percentage, 0 to 100; below 0 none
    QString estimate;  // "00:42 left, 5.6 KiB/s": shown with the bar only
    QString timing;    // "Elapsed time: 00:12"
    QString tail;      // "passed 3  failed 0"
    QString shortTail; // the tail in fewer columns ("ok 3 failed 0"); empty: the tail

    // Block `block` of `total` as a percentage from 0 to 100; 100 when there are no blocks.
    static int percentOf(int block, int total);

    // The line at full length.
    QString text() const;
    // The line in at most `columns` characters; at full length when `columns` is 0 or less.
    QString fitted(int columns) const;

private:
    struct Form {
        bool timing = true;
        bool estimate = true;
        int bar = BarWidth; // 0: the percentage alone
        bool compact = false;
    };
    QString render(const Form& form) const;
    // The form with the widest bar, from BarWidth down to ShortestBar, that fits `columns`;
    // an empty text when even the narrowest does not.
    QString widestBar(Form form, int columns) const;
};
