/*
 * Cleans and shortens text for display in two separate steps. NeutralText walks the UTF-16 units
 * once and puts U+FFFD for whatever hidden() picks by Unicode category. BoundedText splits on LF
 * alone, so text with CR breaks needs NeutralText with Lines::Kept first.
 */
#include "platform/qt_displaytext.h"

#include <QStringList>

namespace qm {

namespace {

const QChar Replacement(0xFFFD);
const QString Ellipsis = QStringLiteral("\u2026");

bool hidden(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0 and C1 controls
    case QChar::Other_Format:        // direction marks, overrides and isolates, joiners, ...
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
    case QChar::Other_Surrogate:     // half of a pair
        return true;
    default:
        return false;
    }
}

} // namespace

QString NeutralText(const QString& text, Lines lines) {
    QString out;
    out.reserve(text.size());
    const bool keep = lines == Lines::Kept;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (keep && c == QLatin1Char('\r')) {
            out += QLatin1Char('\n');
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (keep && (c == QLatin1Char('\n') || c == QLatin1Char('\t'))) {
            out += c;
            continue;
        }
        // A whole pair is judged as one code point, because each half alone has the surrogate
        // category and would be replaced. A hidden pair gives one U+FFFD for its two units.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            if (hidden(code)) {
                out += Replacement;
            } else {
                out += c;
                out += text[i + 1];
            }
            ++i;
            continue;
        }
        out += hidden(c.unicode()) ? Replacement : c;
    }
    return out;
}

QString BoundedText(const QString& text, int maxLines, int maxColumns) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList shown;
    for (const QString& line : lines) {
        // Reached only when a further line exists, so the marker replaces the last line kept: 13
        // lines with maxLines 12 give 11 lines and the ellipsis.
        if (shown.size() == maxLines) {
            shown.last() = Ellipsis;
            break;
        }
        if (line.size() <= maxColumns) {
            shown << line;
            continue;
        }
        // Its start and its end, which usually say the most; never half a pair.
        qsizetype head = (maxColumns - 1) / 2;
        // The ellipsis takes one column: 160 columns leave 79 units for the start and 80 for the
        // end.
        qsizetype tail = maxColumns - 1 - head;
        if (head > 0 && line[head - 1].isHighSurrogate())
            --head;
        if (tail > 0 && line[line.size() - tail].isLowSurrogate())
            --tail;
        shown << line.left(head) + Ellipsis + line.right(tail);
    }
    return shown.join(QLatin1Char('\n'));
}

} // namespace qm
