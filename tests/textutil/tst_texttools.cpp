// The word and substring helpers: their tables of cases, and random texts checked
// against plain step-by-step versions of the same rules.
#include <QtTest>

#include <climits>
#include <random>

#include "textutil/texttools.h"

namespace {

// QCOMPARE shows both values of a QByteArray when they differ. The conversion goes by length, so
// zero bytes survive it.
QByteArray qb(const std::string& s) {
    return QByteArray::fromStdString(s);
}
// Copies the bytes, so the array stays valid after the text behind the view is gone.
QByteArray qb(std::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
std::string sd(const QByteArray& b) {
    return b.toStdString();
}

// Sets the global WordSeparator for one block. The destructor puts the old value back even when a
// failing QCOMPARE or QVERIFY2 returns from the middle of a test, so no later case runs with the
// wrong separator.
struct SeparatorScope {
    // Initialised before the constructor's body runs, so it holds the value from before the
    // change.
    char saved = WordSeparator;
    explicit SeparatorScope(char c) { WordSeparator = c; }
    ~SeparatorScope() { WordSeparator = saved; }
};

// The words as the cutting loop finds them: trim, take up to the first separator,
// keep what follows it, trim again.
std::vector<std::string> cutWords(std::string text, char sep) {
    // Strips the separator alone; other blanks such as tab or LF stay.
    auto trim = [sep](const std::string& t) {
        std::size_t b = 0, e = t.size();
        // The bound b < e stops a text of separators only: "   " ends with b = e = 3 and gives an
        // empty string.
        while (b < e && t[b] == sep)
            ++b;
        while (e > b && t[e - 1] == sep)
            --e;
        return t.substr(b, e - b);
    };
    std::vector<std::string> words;
    // For " a  b " and a space, trim leaves "a  b", the cut at 1 gives "a", and the rest " b" is
    // trimmed to "b", the last word. A trimmed text never begins with the separator, so no empty
    // word is ever stored.
    for (std::string t = trim(text); !t.empty();) {
        std::size_t p = t.find(sep);
        words.push_back(t.substr(0, p));
        t = p == std::string::npos ? std::string() : trim(t.substr(p + 1));
    }
    return words;
}

// Removes the first occurrence, then searches again from the start, until none is left.
std::string naiveReplace(std::string w, const std::string& pattern, const std::string& repl,
                         int maxPasses, bool* ended = nullptr) {
    // Counts replacements, not sweeps over the text; maxPasses bounds it, since some replacements
    // keep forming the pattern anew.
    int passes = 0;
    std::size_t p;
    // "aab" with "ab" to "ba": found at 1, giving "aba"; the search from the start finds it at 0,
    // giving "baa"; then none is left. An empty pattern is found at 0 in any text, so it is kept
    // out first.
    while (!pattern.empty() && (p = w.find(pattern)) != std::string::npos && passes < maxPasses) {
        w = w.substr(0, p) + repl + w.substr(p + pattern.size());
        ++passes;
    }
    // Looks at the text instead of the pass count, so a run that finishes exactly on its last
    // allowed pass still counts as ended.
    if (ended)
        *ended = pattern.empty() || w.find(pattern) == std::string::npos;
    return w;
}

// Count and n-th position by keeping only the text after each occurrence.
int naiveCount(const std::string& pattern, std::string t) {
    int count = 0;
    std::size_t p;
    // Cutting behind each match keeps matches from overlapping: "aa" in "aaa" counts once, as only
    // "a" remains. Without the test for an empty pattern the loop would never end, since nothing
    // would be cut.
    while (!pattern.empty() && (p = t.find(pattern)) != std::string::npos) {
        ++count;
        t = t.substr(p + pattern.size());
    }
    return count;
}
// Positions are one-based and 0 means not found. An n below 2 skips the loop and gives the first
// occurrence, so 0 and negative values act like 1.
int naiveNthPos(const std::string& pattern, std::string t, int n) {
    if (pattern.empty())
        return 0;
    // The number of bytes already cut from the front. For the second "aa" in "aaaa" the first
    // match makes it 2, the rest "aa" matches at 0, and the result is 2 + 0 + 1 = 3.
    std::size_t offset = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t p = t.find(pattern);
        if (p == std::string::npos)
            return 0;
        offset += p + pattern.size();
        t = t.substr(p + pattern.size());
    }
    std::size_t p = t.find(pattern);
    return p == std::string::npos ? 0 : static_cast<int>(offset + p + 1);
}

// The length runs from 0 to maxLen, both included. The alphabet must not be empty, or k - 1 would
// wrap round; being a C string, it cannot hold a zero byte. The distributions may differ between
// standard libraries, so one seed need not give the same texts everywhere.
std::string randomText(std::mt19937& rng, const char* alphabet, int maxLen) {
    const std::size_t k = std::strlen(alphabet);
    std::string s(std::uniform_int_distribution<int>(0, maxLen)(rng), ' ');
    for (char& c : s)
        c = alphabet[std::uniform_int_distribution<std::size_t>(0, k - 1)(rng)];
    return s;
}

} // namespace

// A slot whose name ends in _data fills the table for the slot named before it, which then runs
// once per row. The random slots have no table and loop by themselves, stopping at the first
// mismatch.
class TstTextTools : public QObject {
    Q_OBJECT
private slots:
    void words_data();
    void words();
    void wordsRandomAgainstCutting();

    void copyRange_data();
    void copyRange();
    void firstOccurrence_data();
    void firstOccurrence();
    void nthOccurrence_data();
    void nthOccurrence();
    void replaceAll_data();
    void replaceAll();
    void replaceAllRandomAgainstRepeatedSearch();
    void countAndNthPosRandom();
    void isBitSet_data();
    void isBitSet();
};

// "trimmed" is the text without the separators at its two ends; runs of them inside stay, though
// they produce no empty words.
void TstTextTools::words_data() {
    QTest::addColumn<char>("sep");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("trimmed");
    QTest::addColumn<QByteArrayList>("words");

    QTest::newRow("space: empty") << ' ' << QByteArray() << QByteArray() << QByteArrayList{};
    QTest::newRow("space: blanks only")
        << ' ' << QByteArray("   ") << QByteArray() << QByteArrayList{};
    QTest::newRow("space: one letter")
        << ' ' << QByteArray("a") << QByteArray("a") << QByteArrayList{"a"};
    QTest::newRow("space: framed letter")
        << ' ' << QByteArray(" a ") << QByteArray("a") << QByteArrayList{"a"};
    QTest::newRow("space: double blank")
        << ' ' << QByteArray("a  b") << QByteArray("a  b") << QByteArrayList{"a", "b"};
    QTest::newRow("space: three words")
        << ' ' << QByteArray("  one two  three ") << QByteArray("one two  three")
        << QByteArrayList{"one", "two", "three"};
    // Only the one separator splits, not white space in general.
    QTest::newRow("space: tab and LF do not split")
        << ' ' << QByteArray("a\tb c\nd") << QByteArray("a\tb c\nd")
        << QByteArrayList{"a\tb", "c\nd"};
    // The lengths are given because a QByteArray built from a plain literal would stop at the zero
    // byte.
    QTest::newRow("space: zero byte is a letter")
        << ' ' << QByteArray("a\0b c", 5) << QByteArray("a\0b c", 5)
        << QByteArrayList{QByteArray("a\0b", 3), "c"};

    // With CR as separator an LF is an ordinary letter: the CR is trimmed off and "\n" remains as
    // a word.
    QTest::newRow("CR: CR LF alone")
        << '\r' << QByteArray("\r\n") << QByteArray("\n") << QByteArrayList{"\n"};
    // Lines after the first keep their leading LF, and an empty line is not lost: it arrives as
    // the word "\n".
    QTest::newRow("CR: empty line") << '\r' << QByteArray("a\r\n\r\nb") << QByteArray("a\r\n\r\nb")
                                    << QByteArrayList{"a", "\n", "\nb"};
    QTest::newRow("CR: two CR in a row")
        << '\r' << QByteArray("a\r\rb") << QByteArray("a\r\rb") << QByteArrayList{"a", "b"};
    QTest::newRow("CR: framed") << '\r' << QByteArray("\rab\r") << QByteArray("ab")
                                << QByteArrayList{"ab"};
    QTest::newRow("CR: space does not split")
        << '\r' << QByteArray("x y\r\nz") << QByteArray("x y\r\nz") << QByteArrayList{"x y", "\nz"};
    // The text ends in LF, so nothing is trimmed. The LF between the last two CRs and the LF
    // behind the final CR each make a word, hence "\n" twice.
    QTest::newRow("CR: response header") << '\r' << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n\r\n")
                                         << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n\r\n")
                                         << QByteArrayList{"HTTP/1.1 200 OK", "\nA: b", "\n", "\n"};
}

void TstTextTools::words() {
    QFETCH(char, sep);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, trimmed);
    QFETCH(QByteArrayList, words);
    // Words and WordsSeparatedBy hand out string views, which own no bytes, so the text is kept in
    // a variable that outlives both loops.
    const std::string t = sd(text);
    SeparatorScope scope(sep);

    QCOMPARE(qb(TrimSeparators(t)), trimmed);
    QCOMPARE(WordCount(t), words.size());
    // The same words fetched in two ways: GetWord by one-based number and Words in one go. Both
    // lists must equal the table's.
    QByteArrayList got, fast;
    for (int i = 1; i <= WordCount(t); ++i)
        got << qb(GetWord(i, t));
    QCOMPARE(got, words);
    // Numbers just outside 1 to the word count give an empty word, and so do the two extremes of
    // int, where stepping the number by one could overflow.
    for (int outside : {0, -1, INT_MIN, static_cast<int>(words.size()) + 1, INT_MAX})
        QCOMPARE(qb(GetWord(outside, t)), QByteArray());
    for (std::string_view w : Words(t))
        fast << qb(w);
    QCOMPARE(fast, words);

    // The explicit separator wins over the global one.
    WordSeparator = sep == ' ' ? '\r' : ' ';
    // The global now differs from sep, so a function that still read it would split elsewhere. The
    // scope saved its value earlier and undoes this second change as well.
    QByteArrayList explicitSep;
    for (std::string_view w : WordsSeparatedBy(t, sep))
        explicitSep << qb(w);
    QCOMPARE(explicitSep, words);
}

void TstTextTools::wordsRandomAgainstCutting() {
    // A fixed seed makes a failure repeatable with the same library.
    std::mt19937 rng(20240601);
    for (char sep : {' ', '\r'}) {
        SeparatorScope scope(sep);
        for (int i = 0; i < 20000; ++i) {
            // Four letters, two of them the separators tried here, make runs, framed texts and
            // texts without words frequent. The other separator serves as an ordinary letter.
            const std::string t = randomText(rng, "a \r\n", 24);
            const std::vector<std::string> expected = cutWords(t, sep);
            const int n = WordCount(t);
            const std::vector<std::string_view> fast = Words(t);
            // Percent encoding makes blanks, CR and LF readable in the message of a failure.
            QVERIFY2(n == static_cast<int>(expected.size()), qPrintable(qb(t).toPercentEncoding()));
            // Checked before the loop below, which indexes both lists up to n and would run past
            // the end of a shorter one.
            QVERIFY2(fast.size() == expected.size(), qPrintable(qb(t).toPercentEncoding()));
            for (int k = 1; k <= n; ++k) {
                QVERIFY2(GetWord(k, t) == expected[k - 1], qPrintable(qb(t).toPercentEncoding()));
                QVERIFY2(fast[k - 1] == expected[k - 1], qPrintable(qb(t).toPercentEncoding()));
            }
            QVERIFY(GetWord(n + 1, t).empty());
        }
    }
}

// Both ends are one-based and included: 2 to 4 of "abcdef" is 4 - 2 + 1 = 3 bytes, "bcd".
void TstTextTools::copyRange_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("inside") << QByteArray("abcdef") << 2 << 4 << QByteArray("bcd");
    QTest::newRow("one at the end") << QByteArray("abc") << 3 << 3 << QByteArray("c");
    QTest::newRow("whole") << QByteArray("abc") << 1 << 3 << QByteArray("abc");
    // A range that reaches past the end gives nothing; it is not cut down to "bc".
    QTest::newRow("to past the end") << QByteArray("abc") << 2 << 4 << QByteArray();
    QTest::newRow("to before from") << QByteArray("abc") << 3 << 2 << QByteArray();
    // Likewise a start below 1 is not moved up to 1: the result is empty, not "ab".
    QTest::newRow("from 0") << QByteArray("abc") << 0 << 2 << QByteArray();
    QTest::newRow("from negative") << QByteArray("abc") << -1 << 2 << QByteArray();
    QTest::newRow("from past the end") << QByteArray("abc") << 4 << 4 << QByteArray();
    QTest::newRow("2..1") << QByteArray("abc") << 2 << 1 << QByteArray();
    QTest::newRow("empty text") << QByteArray() << 1 << 1 << QByteArray();
    QTest::newRow("empty text 0..0") << QByteArray() << 0 << 0 << QByteArray();
    QTest::newRow("zero byte") << QByteArray("a\0c", 3) << 2 << 2 << QByteArray("\0", 1);
}

void TstTextTools::copyRange() {
    QFETCH(QByteArray, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, expected);
    QCOMPARE(qb(CopyRange(sd(text), from, to)), expected);
}

// One row serves three functions: "before" and "after" are the two sides of the first occurrence,
// while "count" covers the whole text.
void TstTextTools::firstOccurrence_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("count");
    QTest::newRow("colon") << QByteArray(":") << QByteArray("ab:cd") << QByteArray("ab")
                           << QByteArray("cd") << 1;
    // When the pattern is missing, nothing stands before it. The text after it loses the pattern's
    // length - 1 bytes, which is none for a single byte, so all of it comes back.
    QTest::newRow("no colon") << QByteArray(":") << QByteArray("abcd") << QByteArray()
                              << QByteArray("abcd") << 0;
    QTest::newRow("leading colon")
        << QByteArray(":") << QByteArray(":cd") << QByteArray() << QByteArray("cd") << 1;
    QTest::newRow("first of two") << QByteArray(":") << QByteArray("ab:cd:ef") << QByteArray("ab")
                                  << QByteArray("cd:ef") << 2;
    QTest::newRow("ends the text")
        << QByteArray("b") << QByteArray("ab") << QByteArray("a") << QByteArray() << 1;
    QTest::newRow("no slash") << QByteArray("/") << QByteArray("abc") << QByteArray()
                              << QByteArray("abc") << 0;
    QTest::newRow("slashes") << QByteArray("/") << QByteArray("a/b/c") << QByteArray("a")
                             << QByteArray("b/c") << 2;
    // An empty pattern counts as not found, though a plain string search would find it at the
    // start.
    QTest::newRow("empty pattern")
        << QByteArray() << QByteArray("abc") << QByteArray() << QByteArray("abc") << 0;
    QTest::newRow("empty text") << QByteArray("/") << QByteArray() << QByteArray() << QByteArray()
                                << 0;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                                << 0;
    // Matches do not overlap: the pairs at bytes 1 and 3 count, the one at 2 does not. The text
    // after the first pair is "aa".
    QTest::newRow("no overlap, 4")
        << QByteArray("aa") << QByteArray("aaaa") << QByteArray() << QByteArray("aa") << 2;
    QTest::newRow("no overlap, 3")
        << QByteArray("aa") << QByteArray("aaa") << QByteArray() << QByteArray("a") << 1;
    QTest::newRow("case counts") << QByteArray("A") << QByteArray("aAa") << QByteArray("a")
                                 << QByteArray("a") << 1;
    QTest::newRow("zero byte") << QByteArray("\0", 1) << QByteArray("a\0b", 3) << QByteArray("a")
                               << QByteArray("b") << 1;
    // The cut falls at the first blank line, so the same four bytes inside the body stay in
    // "after"; only the count sees them.
    QTest::newRow("header end") << QByteArray("\r\n\r\n")
                                << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbo\r\n\r\ndy")
                                << QByteArray("HTTP/1.1 200 OK\r\nA: b")
                                << QByteArray("bo\r\n\r\ndy") << 2;
    // A missing longer pattern: position 0 taken as found, so its length - 1 bytes go.
    QTest::newRow("missing long pattern")
        << QByteArray("xyz") << QByteArray("abcdef") << QByteArray() << QByteArray("cdef") << 0;
    // The pattern's length - 1 is 2 here, as long as the whole text, so nothing remains.
    QTest::newRow("missing long pattern, short text")
        << QByteArray("xyz") << QByteArray("ab") << QByteArray() << QByteArray() << 0;
}

void TstTextTools::firstOccurrence() {
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, count);
    // The pattern comes first, then the text. qb copies the result within the same expression,
    // before the temporary strings are destroyed.
    QCOMPARE(qb(TextBefore(sd(pattern), sd(text))), before);
    QCOMPARE(qb(TextAfter(sd(pattern), sd(text))), after);
    QCOMPARE(CountOf(sd(pattern), sd(text)), count);
}

// "pos" is one-based, with 0 for not found, and fixes both sides. The second "/" of "a/b/c" is at
// 4, so 3 bytes stand before it and the text after it starts at byte 5.
void TstTextTools::nthOccurrence_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    const QByteArray abc("a/b/c");
    QTest::newRow("second") << QByteArray("/") << abc << 2 << 4 << QByteArray("a/b")
                            << QByteArray("c");
    QTest::newRow("first") << QByteArray("/") << abc << 1 << 2 << QByteArray("a")
                           << QByteArray("b/c");
    // Any n below 1 asks for the first occurrence; it is not an error.
    QTest::newRow("n 0 is first") << QByteArray("/") << abc << 0 << 2 << QByteArray("a")
                                  << QByteArray("b/c");
    QTest::newRow("n -5 is first")
        << QByteArray("/") << abc << -5 << 2 << QByteArray("a") << QByteArray("b/c");
    // Too large an n is treated as a missing pattern, not as the last occurrence: position 0,
    // nothing before, and the whole text after.
    QTest::newRow("one too many") << QByteArray("/") << abc << 3 << 0 << QByteArray() << abc;
    QTest::newRow("far too many") << QByteArray("/") << abc << 5 << 0 << QByteArray() << abc;
    QTest::newRow("none, n 0") << QByteArray("/") << QByteArray("abc") << 0 << 0 << QByteArray()
                               << QByteArray("abc");
    QTest::newRow("empty pattern")
        << QByteArray() << QByteArray("abc") << 1 << 0 << QByteArray() << QByteArray("abc");
    QTest::newRow("at position 1")
        << QByteArray("/") << QByteArray("/x") << 1 << 1 << QByteArray() << QByteArray("x");
    QTest::newRow("ends the text")
        << QByteArray("/") << QByteArray("x/") << 1 << 2 << QByteArray("x") << QByteArray();
    // The search for the second match resumes behind the first, at byte 3; an overlapping search
    // would have given 2.
    QTest::newRow("aa twice in aaaa")
        << QByteArray("aa") << QByteArray("aaaa") << 2 << 3 << QByteArray("aa") << QByteArray();
    // Not found: the position is 0 and the pattern's length - 1 bytes go.
    QTest::newRow("aa not twice in aaa")
        << QByteArray("aa") << QByteArray("aaa") << 2 << 0 << QByteArray() << QByteArray("aa");
}

void TstTextTools::nthOccurrence() {
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, text);
    QFETCH(int, n);
    QFETCH(int, pos);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QCOMPARE(NthPos(sd(pattern), sd(text), n), pos);
    QCOMPARE(qb(TextBeforeNth(sd(pattern), sd(text), n)), before);
    QCOMPARE(qb(TextAfterNth(sd(pattern), sd(text), n)), after);
}

// The rows hold the rule that replacing goes on until the pattern is gone from the result, as long
// as the replacement does not contain the pattern itself.
void TstTextTools::replaceAll_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("line feeds removed")
        << QByteArray("a\nb\n") << QByteArray("\n") << QByteArray() << QByteArray("ab");
    // Taking out the middle "ab" brings the outer a and b together, and that new "ab" goes as
    // well.
    QTest::newRow("joined sides removed again")
        << QByteArray("aabb") << QByteArray("ab") << QByteArray() << QByteArray();
    QTest::newRow("dash to plus") << QByteArray("a-b-c") << QByteArray("-") << QByteArray("+")
                                  << QByteArray("a+b+c");
    QTest::newRow("empty pattern")
        << QByteArray("abc") << QByteArray() << QByteArray("x") << QByteArray("abc");
    QTest::newRow("empty text") << QByteArray() << QByteArray("a") << QByteArray("x")
                                << QByteArray();
    // "aaa" becomes "a" + "a", which is the pattern again, and then "a". A single sweep would stop
    // at "aa".
    QTest::newRow("replacement forms it again")
        << QByteArray("aaa") << QByteArray("aa") << QByteArray("a") << QByteArray("a");
    // The first replacement gives "aba", whose new "ab" begins before the spot just replaced.
    // Carrying on from behind that spot would miss it and leave "aba".
    QTest::newRow("search restarts before the replacement")
        << QByteArray("aab") << QByteArray("ab") << QByteArray("ba") << QByteArray("baa");
    QTest::newRow("zero bytes") << QByteArray("\0x\0", 3) << QByteArray("\0", 1) << QByteArray()
                                << QByteArray("x");
    // A replacement that holds the pattern would be found again for ever: each
    // occurrence of the original text is replaced once.
    QTest::newRow("replacement holds the pattern")
        << QByteArray("xaxa") << QByteArray("a") << QByteArray("ab") << QByteArray("xabxab");
    // One "a" stands in the original text, so one replacement is made; the two new ones are not
    // searched.
    QTest::newRow("replacement holds the pattern, doubling")
        << QByteArray("a") << QByteArray("a") << QByteArray("aa") << QByteArray("aa");
}

void TstTextTools::replaceAll() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, expected);
    QCOMPARE(qb(ReplaceAll(sd(text), sd(pattern), sd(replacement))), expected);
}

void TstTextTools::replaceAllRandomAgainstRepeatedSearch() {
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(rng, "ab\n", 20);
        std::string pattern = randomText(rng, "ab\n", 3);
        // An empty pattern leaves the text as it is, which would test little, so it becomes a
        // single letter.
        if (pattern.empty())
            pattern = "a";
        // Mostly the empty replacement the callers use, else a short one or one of any
        // length that does not hold the pattern.
        std::string repl = i % 2 ? std::string() : randomText(rng, "ab", 4);
        // For such a replacement the repeated search never settles, while ReplaceAll follows the
        // other rule shown in its table, so the two cannot be compared.
        if (repl.find(pattern) != std::string::npos)
            continue;
        // Even a replacement without the pattern can form it again with its neighbours. A text not
        // settled after 5000 passes gives no expected value, and the case is left out.
        bool ended = false;
        const std::string expected = naiveReplace(text, pattern, repl, 5000, &ended);
        if (!ended)
            continue;
        // "|" is in neither alphabet, so the three parts can be told apart in the message.
        QVERIFY2(ReplaceAll(text, pattern, repl) == expected,
                 qPrintable(qb(text + "|" + pattern + "|" + repl).toPercentEncoding()));
    }
}

void TstTextTools::countAndNthPosRandom() {
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(rng, "ab/", 16);
        // May be empty, in which case the count and each position must be 0.
        const std::string pattern = randomText(rng, "ab/", 3);
        const QByteArray what = qb(text + "|" + pattern).toPercentEncoding();
        const int count = naiveCount(pattern, text);
        QVERIFY2(CountOf(pattern, text) == count, what.constData());
        // Covers the numbers below 1, each occurrence there is, and one more than there are, which
        // must give 0.
        for (int n = -1; n <= count + 1; ++n)
            QVERIFY2(NthPos(pattern, text, n) == naiveNthPos(pattern, text, n), what.constData());
    }
}

// The index is one-based and wraps every 32, so the bit tested is (index - 1) modulo 32. 17 picks
// bit 16, which is 0x10000, and 33 picks bit 0 again.
void TstTextTools::isBitSet_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1 of 1") << 1 << 1 << true;
    QTest::newRow("2 of 1") << 2 << 1 << false;
    // INT_MIN has the top bit alone and INT_MAX all the others, so the two rows show that just
    // that bit is read.
    QTest::newRow("32 of top") << 32 << INT_MIN << true;
    QTest::newRow("32 of all but top") << 32 << INT_MAX << false;
    QTest::newRow("0 is the top bit") << 0 << INT_MIN << true;
    QTest::newRow("33 is the bottom bit") << 33 << 1 << true;
    QTest::newRow("17 of 0x10000") << 17 << 0x10000 << true;
    QTest::newRow("17 of ~0x10000") << 17 << ~0x10000 << false;
    // -31 - 1 is -32, a multiple of 32, so this is bit 0 once more: the wrap holds below zero too.
    QTest::newRow("-31 is the bottom bit") << -31 << 1 << true;
    // Subtracting 1 from this index as an int would overflow; the result must still be the top
    // bit, as for index 0.
    QTest::newRow("INT_MIN is the top bit") << INT_MIN << INT_MIN << true;
    // 2147483646 modulo 32 is 30, and 1 << 30 is 0x40000000: the 31st bit when counting from one.
    QTest::newRow("INT_MAX is bit 31") << INT_MAX << 0x40000000 << true;
}

void TstTextTools::isBitSet() {
    QFETCH(int, index);
    QFETCH(int, mask);
    QFETCH(bool, expected);
    QCOMPARE(IsBitSet(index, mask), expected);
}

// Supplies main without creating an application object; these tests use no event loop.
QTEST_APPLESS_MAIN(TstTextTools)
#include "tst_texttools.moc"
