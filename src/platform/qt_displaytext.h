// Text from outside (a plug-in's name, a file's name, an exception's words) made safe to
// show: characters that change how the text around them is laid out or read (direction
// overrides and isolates, other format characters, controls) each become U+FFFD, so a
// name cannot reorder a list or a sentence, or hide part of itself.
#pragma once

#include <QString>

namespace qm {

enum class Lines { One, Kept };

// With Lines::Kept, line breaks (LF, and CR LF or CR as one) and tabs stay; with
// Lines::One they are replaced too.
QString NeutralText(const QString& text, Lines lines = Lines::One);

// The same text cut to at most maxLines lines of at most maxColumns characters each, a
// longer line cut in its middle and marked with "…", and "…" on a last line when lines
// were left out. Unchanged when it fits.
QString BoundedText(const QString& text, int maxLines, int maxColumns);

} // namespace qm
