#include "edgematch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace tondra {

namespace {


constexpr int kNever = std::numeric_limits<int>::max() / 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Upper case letters, digits and "+"; anything else between them (spaces, stray marks) one space when
// `gaps`, else nothing.
std::string compact(const std::string &s, bool gaps)
{
    std::string out;
    for (unsigned char c : s)
        if (std::isalnum(c) || c == '+')
            out += char(std::toupper(c));
        else if (gaps && !out.empty() && out.back() != ' ')
            out += ' ';
    return out;
}

// Letters a reader takes for the digit printed (never another digit).
bool digitLike(char printed, char read)
{
    static const char *const like[10] = {"ODQ", "ILT", "Z", "", "A", "S", "G", "", "B", ""};
    return read >= 'A' && read <= 'Z' && std::strchr(like[printed - '0'], read) != nullptr;
}

// Edge print slashes its zeros, and a slashed zero reads as an 8: it is that zero, not a misread. No film's
// speed differs from another's by an 8 where the other has a zero, so this names no other film.
bool slashedZero(char printed, char read) { return printed == '0' && read == '8'; }

int allowedErrors(const std::string &pattern)
{
    const auto letters = std::count_if(pattern.begin(), pattern.end(), [](char c) { return !isDigit(c); });
    return letters <= 2 ? 0 : letters <= 5 ? 1 : 2;
}

// Fewest edits that turn some stretch of `text` into `pattern`, where a digit of the pattern is never
// dropped or replaced by another digit and a stretch never runs on into more digits (160 is not 1600).
int edits(const std::string &pattern, const std::string &text)
{
    const size_t m = pattern.size();
    if (m == 0)
        return kNever;
    std::vector<int> cost(m + 1), prev(m + 1);
    std::vector<size_t> start(m + 1), prevStart(m + 1);
    int best = kNever;
    for (size_t i = 0; i <= m; ++i) {
        prev[i] = i == 0 ? 0 : prev[i - 1] + (isDigit(pattern[i - 1]) ? kNever : 1);
        prev[i] = std::min(prev[i], kNever);
        prevStart[i] = 0;
    }
    auto insertable = [&](size_t i) { // a stray character after pattern[i - 1]
        return !(i > 0 && isDigit(pattern[i - 1])) && !(i < m && isDigit(pattern[i]));
    };
    for (size_t j = 1; j <= text.size(); ++j) {
        const char t = text[j - 1];
        if (t == ' ') { // a gap costs nothing inside a name, and a digit across it is another number
            cost = prev;
            start = prevStart;
            cost[0] = 0;
            start[0] = j;
            std::swap(cost, prev);
            std::swap(start, prevStart);
            continue;
        }
        cost[0] = 0;
        start[0] = j;
        for (size_t i = 1; i <= m; ++i) {
            const char p = pattern[i - 1];
            const int change = p == t || slashedZero(p, t) ? 0 : isDigit(p) ? (digitLike(p, t) ? 1 : kNever) : 1;
            int c = std::min(kNever, prev[i - 1] + change);
            size_t s = prevStart[i - 1];
            if (insertable(i) && prev[i] + 1 < c) {
                c = prev[i] + 1;
                s = prevStart[i];
            }
            if (!isDigit(p) && cost[i - 1] + 1 < c) {
                c = cost[i - 1] + 1;
                s = start[i - 1];
            }
            cost[i] = c;
            start[i] = s;
        }
        const bool endsClean = !isDigit(pattern.back()) || j == text.size() || !isDigit(text[j]);
        const size_t s = start[m];
        const bool startsClean = !isDigit(pattern.front()) || s == 0 || !isDigit(text[s - 1]);
        if (endsClean && startsClean)
            best = std::min(best, cost[m]);
        std::swap(cost, prev);
        std::swap(start, prevStart);
    }
    return best;
}

// What to match: each line, and each two lines of the same reading one after the other, either way round.
// The lines of one reading come from one rebate, where a name and its speed may lie far apart.
std::vector<std::string> textsOf(const std::vector<std::string> &lines)
{
    constexpr size_t kMostLines = 12; // pairs grow as the square; a rebate carries a handful
    std::vector<std::string> texts;
    const size_t n = std::min(lines.size(), kMostLines);
    for (size_t i = 0; i < n; ++i)
        texts.push_back(compact(lines[i], true));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (i != j)
                texts.push_back(texts[i] + " " + texts[j]);
    return texts;
}

const Stock *fullPrint(const Calibration &cal, const std::vector<std::string> &texts)
{
    const Stock *best = nullptr;
    int bestErrors = kNever;
    size_t bestLength = 0;
    for (const std::string &text : texts) {
        for (const Stock &s : cal.stocks)
            for (const std::string &printed : s.edge) {
                const std::string pattern = compact(printed, false);
                const int e = edits(pattern, text);
                if (e > allowedErrors(pattern))
                    continue;
                if (e < bestErrors || (e == bestErrors && pattern.size() > bestLength)) {
                    best = &s;
                    bestErrors = e;
                    bestLength = pattern.size();
                }
            }
    }
    return best;
}

// The words of a printed edge that hold no figure ("FOMAPAN" of "FOMAPAN 100"): the film's name. Empty where
// the print is all name (it then matches whole) or is a figure with letters ("400TX").
std::string nameOf(const std::string &printed)
{
    std::string name, word;
    bool figures = false;
    for (size_t i = 0; i <= printed.size(); ++i) {
        const char c = i < printed.size() ? printed[i] : ' ';
        if (c != ' ') {
            word += c;
            continue;
        }
        if (std::any_of(word.begin(), word.end(), isDigit))
            figures = true;
        else if (!word.empty())
            name += (name.empty() ? "" : " ") + word;
        word.clear();
    }
    return figures ? compact(name, false) : std::string();
}

// A maker's name ("FUJI" of Fujifilm) is printed on many of its films.
bool isMaker(const std::string &name, const Stock &s)
{
    const std::string maker = compact(s.group, false);
    return maker.compare(0, name.size(), name) == 0;
}

// A speed-like number (three figures or more; frame numbers have two).
bool holdsSpeed(const std::string &text)
{
    size_t run = 0;
    for (char c : text)
        if ((run = isDigit(c) ? run + 1 : 0) >= 3)
            return true;
    return false;
}

// Plain edit distance: letters dropped, added or changed.
size_t distance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Whether a word of the text, or two side by side ("X TRA"), is the name: whole words only, a name found
// inside a longer word ("XTRA" in "PORTRA") is none. One letter may be misread in a name of five or more.
bool showsName(const std::string &text, const std::string &name)
{
    std::vector<std::string> words;
    for (size_t i = 0; i < text.size();) {
        const size_t end = std::min(text.find(' ', i), text.size());
        if (end > i)
            words.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    const size_t allowed = name.size() >= 5 ? 1 : 0;
    for (size_t i = 0; i < words.size(); ++i)
        if (distance(words[i], name) <= allowed || (i + 1 < words.size() && distance(words[i] + words[i + 1], name) <= allowed))
            return true;
    return false;
}

// The one stock whose name alone the texts show, where no other stock of the catalogue carries that name.
const Stock *nameAlone(const Calibration &cal, const std::vector<std::string> &texts)
{
    constexpr size_t kShortest = 4; // shorter names turn up in any text
    const Stock *found = nullptr;
    for (const Stock &s : cal.stocks)
        for (const std::string &printed : s.edge) {
            const std::string name = nameOf(printed);
            if (name.size() < kShortest || isMaker(name, s))
                continue;
            const bool shared = std::any_of(cal.stocks.begin(), cal.stocks.end(), [&](const Stock &other) {
                return &other != &s && std::any_of(other.edge.begin(), other.edge.end(), [&](const std::string &e) {
                           return nameOf(e) == name;
                       });
            });
            if (shared)
                continue;
            for (const std::string &text : texts)
                if (showsName(text, name)) {
                    if (found && found != &s)
                        return nullptr;
                    found = &s;
                }
        }
    return found;
}

} // namespace

bool isFrameNumber(const std::string &w)
{
    if (w.empty() || w.size() > 3)
        return false;
    const size_t digits = size_t(std::count_if(w.begin(), w.end(), isDigit));
    const bool a = w.back() == 'A';
    return digits >= 1 && digits <= 2 && digits + (a ? 1 : 0) == w.size() && (a || w.size() == digits);
}

std::string frameOf(const std::vector<std::string> &lines)
{
    std::string plain;
    for (const auto &line : lines) {
        std::string word;
        for (size_t i = 0; i <= line.size(); ++i) {
            const char c = i < line.size() ? char(std::toupper((unsigned char)line[i])) : ' ';
            if (std::isalnum((unsigned char)c)) {
                word += c;
                continue;
            }
            if (isFrameNumber(word)) {
                if (word.back() == 'A')
                    return word; // the half-frame mark is what frame numbers alone carry
                if (plain.empty())
                    plain = word;
            }
            word.clear();
        }
    }
    return plain;
}

namespace {

std::string textOf(const ReadWord &w)
{
    std::string t;
    for (const Glyph &g : w.glyphs)
        t += char(std::toupper((unsigned char)g.c));
    return t;
}

double medianOf(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Where a word lies along the row, as the reader's boxes give it.
struct Span {
    int x0, x1;
};

Span spanOf(const ReadWord &w)
{
    Span s{w.glyphs.front().x0, w.glyphs.front().x1};
    for (const Glyph &g : w.glyphs)
        s = {std::min(s.x0, g.x0), std::max(s.x1, g.x1)};
    return s;
}

struct InkBox {
    int x0, y0, x1, y1; // ends exclusive
    double middle() const { return 0.5 * (y0 + y1); }
};

// The connected patches of ink, as boxes.
std::vector<InkBox> patchesOf(const InkMap &ink)
{
    std::vector<InkBox> out;
    std::vector<unsigned char> seen(ink.dark.size(), 0);
    std::vector<size_t> stack;
    for (size_t start = 0; start < ink.dark.size(); ++start) {
        if (!ink.dark[start] || seen[start])
            continue;
        InkBox b{ink.width, ink.height, 0, 0};
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const int x = int(i % size_t(ink.width)), y = int(i / size_t(ink.width));
            b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1), std::max(b.y1, y + 1)};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (const int nx = x + dx, ny = y + dy; nx >= 0 && ny >= 0 && nx < ink.width && ny < ink.height)
                        if (const size_t n = size_t(ny) * size_t(ink.width) + size_t(nx); ink.dark[n] && !seen[n]) {
                            seen[n] = 1;
                            stack.push_back(n);
                        }
        }
        out.push_back(b);
    }
    return out;
}

// The glyphs of the row whose middle part spans rows [r0, r1): runs of columns with ink there, each with the
// rows its ink runs on over, up and down. Marks touching a glyph's foot or head (a hole's edge) leave it one.
std::vector<InkBox> glyphsOfRow(const InkMap &ink, int r0, int r1)
{
    std::vector<InkBox> out;
    auto inked = [&](int x, int y0, int y1) {
        for (int y = std::max(0, y0); y < std::min(ink.height, y1); ++y)
            if (ink.at(x, y))
                return true;
        return false;
    };
    for (int x = 0; x < ink.width;) {
        if (!inked(x, r0, r1)) {
            ++x;
            continue;
        }
        InkBox b{x, r0, x, r1};
        while (b.x1 < ink.width && inked(b.x1, r0, r1))
            ++b.x1;
        auto rowInked = [&](int y) {
            for (int c = b.x0; c < b.x1; ++c)
                if (ink.at(c, y))
                    return true;
            return false;
        };
        while (b.y0 > 0 && rowInked(b.y0 - 1))
            --b.y0;
        while (b.y1 < ink.height && rowInked(b.y1))
            ++b.y1;
        out.push_back(b);
        x = b.x1;
    }
    return out;
}

} // namespace

InkMap inkOf(int width, int height, const std::vector<unsigned char> &px)
{
    InkMap ink{width, height, std::vector<unsigned char>(px.size())};
    std::transform(px.begin(), px.end(), ink.dark.begin(), [](unsigned char v) { return v < 128; });
    return ink;
}

std::string frameBesideName(const std::vector<ReadWord> &words, const InkMap &ink)
{
    if (ink.width <= 0 || ink.height <= 0 || ink.dark.size() != size_t(ink.width) * size_t(ink.height))
        return {};
    auto within = [](const InkBox &b, const Span &s) { return b.x0 + b.x1 >= 2 * s.x0 && b.x0 + b.x1 <= 2 * s.x1; };
    // The name's letters: the patches in its words (three glyphs or more, not a frame number such as "12A").
    // Most are letters whatever else the reader's boxes take in, so their median is a letter's size and row.
    const std::vector<InkBox> patches = patchesOf(ink);
    std::vector<double> heights, widths, middles;
    for (const ReadWord &w : words)
        if (w.glyphs.size() >= 3 && !isFrameNumber(textOf(w)))
            for (const InkBox &b : patches)
                if (within(b, spanOf(w)) && b.y1 - b.y0 >= 3) {
                    heights.push_back(b.y1 - b.y0);
                    widths.push_back(b.x1 - b.x0);
                    middles.push_back(b.middle());
                }
    if (heights.size() < 3)
        return {};
    const double height = medianOf(heights), width = medianOf(widths), middle = medianOf(middles);
    const std::vector<InkBox> row = glyphsOfRow(ink, int(std::lround(middle - 0.3 * height)), int(std::lround(middle + 0.3 * height)) + 1);
    std::vector<std::string> numbers;
    for (const ReadWord &w : words) {
        const std::string text = textOf(w);
        if (w.glyphs.empty() || !isFrameNumber(text))
            continue;
        const Span span = spanOf(w);
        std::vector<const InkBox *> mine;
        for (const InkBox &b : row)
            if (within(b, span))
                mine.push_back(&b);
        if (mine.size() != w.glyphs.size())
            continue;
        const bool alike = std::all_of(mine.begin(), mine.end(), [&](const InkBox *b) {
            const double h = b->y1 - b->y0;
            return h >= 0.75 * height && h <= 1.3 * height && b->x1 - b->x0 <= 1.35 * width &&
                   std::fabs(b->middle() - middle) <= 0.3 * height;
        });
        // Ink closer to the number than half a letter is one of its figures left unread.
        const bool apart = std::none_of(row.begin(), row.end(), [&](const InkBox &b) {
            return !within(b, span) && b.x1 > mine.front()->x0 - 0.5 * width && b.x0 < mine.back()->x1 + 0.5 * width;
        });
        if (alike && apart)
            numbers.push_back(text);
    }
    return frameOf(numbers);
}

const Stock *stockFromEdge(const Calibration &cal, const std::vector<std::string> &lines)
{
    const std::vector<std::string> texts = textsOf(lines);
    if (const Stock *s = fullPrint(cal, texts))
        return s;
    // A speed read anywhere on the rebate that no stock of this name prints: the film is another one's.
    const std::vector<std::string> single(texts.begin(), texts.begin() + long(std::min(lines.size(), texts.size())));
    if (std::any_of(single.begin(), single.end(), holdsSpeed))
        return nullptr;
    return nameAlone(cal, single);
}

bool nearlyNames(const Calibration &cal, const std::vector<std::string> &lines)
{
    // Figures alike; and, read a second way, the letters after a figure too, where a dotted figure was taken
    // for a letter ("16A").
    auto figuresAlike = [](std::string t, bool letters) {
        for (size_t i = 0; i < t.size(); ++i)
            if (isDigit(t[i]) ||
                (letters && i > 0 && t[i - 1] == '0' && std::strchr("ODQAGSB", std::toupper((unsigned char)t[i]))))
                t[i] = '0';
        return t;
    };
    for (const std::string &line : lines)
        for (bool letters : {false, true}) {
            const std::string text = compact(figuresAlike(line, letters), true);
            for (const Stock &s : cal.stocks)
                for (const std::string &printed : s.edge)
                    if (const std::string pattern = compact(figuresAlike(printed, false), false);
                        edits(pattern, text) <= allowedErrors(pattern))
                        return true;
        }
    return false;
}

} // namespace tondra
