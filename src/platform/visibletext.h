// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

// Outside text (file names, device names, what an image file holds) written into a line of
// output or of the activity log. A character that a text view or a terminal takes as a line
// break or a control, or that turns the direction of the text around it, would let such a
// text forge a line, run a terminal's escape sequences or show a name reversed. Each one is
// written as a visible escape instead:
//
//   \\        a backslash, so that every escape below stands for one character only
//   \t \n \r  tab, line feed, carriage return
//   \xHH      any other control character below U+0080 (C0 controls, DEL): ESC is \x1b
//   \uHHHH    C1 controls (U+0085 is \u0085), the line and paragraph separators U+2028 and
//             U+2029, the bidirectional marks, embeddings, overrides and isolates (U+061C,
//             U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), and a lone UTF-16 half
//   \xHH      (HH 80 to ff) one byte of a name given to the program that is not valid UTF-8
//
// Hex digits are lower case. Every other character, non-ASCII letters included, is written as
// it is, so an ordinary name reads the same escaped as not.
namespace VisibleText {

// How a line break inside the text is written.
enum class LineBreaks {
    Escaped, // CR and LF as \r and \n
    Blank,   // CR LF, CR and LF as one blank each: the activity log's form
};

// How a backslash of the text is written.
enum class Backslashes {
    Doubled, // as \\, so that the escapes are unambiguous
    Kept,    // as it is: for showing text that already holds escapes (a stored log)
};

// True for a character that is written as an escape (a backslash is not one of them).
bool isEscaped(char32_t character);

// The text with each such character written as its escape.
QString escaped(QStringView text, LineBreaks lineBreaks = LineBreaks::Escaped,
                Backslashes backslashes = Backslashes::Doubled);

// The bytes of a name as the system gave them (an argument, the current folder): a valid UTF-8
// sequence is decoded as usual, every byte that is not part of one becomes a lone UTF-16 half
// U+DC80..U+DCFF that stands for it. Unlike a lossy decoding, two different names never give
// the same text, and escaped() writes those bytes back as \xHH.
QString decodeName(const QByteArray& bytes);
// The arguments of main() decoded as decodeName() does.
QStringList decodeArguments(int argc, const char* const* argv);
// True when `text` came from bytes that are not valid UTF-8: it holds a byte that
// decodeName() kept. Such a name cannot be opened through a QString.
bool holdsUndecodedBytes(QStringView text);

// Why `name`, an argument that names a file, cannot be opened: its bytes are not valid UTF-8,
// or it is relative and the current folder's name is not. `role` is the argument's name in
// the usage ("IMAGE", "FILE1"). The text says which and quotes the name as it is, to be written
// through escaped() like any text that carries a name; empty when the name can be opened.
QString undecodableNameError(const QString& role, const QString& name);

} // namespace VisibleText
