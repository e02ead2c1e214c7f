/*
 * Opens the Tesseract shared library at run time, sets up readers for edge print and turns a
 * finished recognition into words of boxed glyphs. Calls into the library go through one table of
 * function pointers, filled on first use and shared by all threads. A reader comes from
 * openTesseract, which gives null when the table or the reader's start fails; recognition must
 * have run on it before wordsRead is called. A separate test hook delays threads.
 */
#include "edgetess.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <iterator>
#include <random>
#include <thread>

namespace tondra {

namespace {

template <typename F>
bool bind(void *lib, const char *name, F &f)
{
    // The pointer's type comes from the table's field, so a field must match the C function's
    // signature exactly: the cast hides any mismatch.
    f = reinterpret_cast<F>(::dlsym(lib, name));
    return f != nullptr;
}

} // namespace

const TessLib *tessLib()
{
    // A static local is initialised once, even with several threads arriving together, and a
    // failed load is remembered as null, not tried again. The library is never closed, so the
    // pointers stay good until the program ends.
    static const std::unique_ptr<TessLib> lib = []() -> std::unique_ptr<TessLib> {
        void *h = ::dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
        auto t = std::make_unique<TessLib>();
        // The handle is tested first because dlsym given a null handle would search the program's
        // own symbols. One missing function makes the whole table null, so callers need no check
        // per function.
        if (!h || !bind(h, "TessBaseAPICreate", t->create) || !bind(h, "TessBaseAPIDelete", t->destroy) ||
            !bind(h, "TessBaseAPIEnd", t->end) || !bind(h, "TessBaseAPIInit4", t->init) ||
            !bind(h, "TessBaseAPISetPageSegMode", t->setMode) || !bind(h, "TessBaseAPISetVariable", t->setVariable) ||
            !bind(h, "TessBaseAPISetImage", t->setImage) || !bind(h, "TessBaseAPIRecognize", t->recognize) ||
            !bind(h, "TessBaseAPIGetUTF8Text", t->text) || !bind(h, "TessBaseAPIMeanTextConf", t->confidence) ||
            !bind(h, "TessDeleteText", t->deleteText) || !bind(h, "TessMonitorCreate", t->createMonitor) ||
            !bind(h, "TessMonitorDelete", t->deleteMonitor) || !bind(h, "TessMonitorSetCancelFunc", t->setCancel) ||
            !bind(h, "TessMonitorSetCancelThis", t->setCancelThis) ||
            !bind(h, "TessBaseAPIAnalyseLayout", t->analyseLayout) || !bind(h, "TessPageIteratorNext", t->nextItem) ||
            !bind(h, "TessPageIteratorBoundingBox", t->boundingBox) ||
            !bind(h, "TessPageIteratorDelete", t->deleteIterator) || !bind(h, "TessBaseAPIGetIterator", t->results) ||
            !bind(h, "TessResultIteratorNext", t->nextResult) ||
            !bind(h, "TessResultIteratorGetUTF8Text", t->resultText) ||
            !bind(h, "TessResultIteratorGetPageIteratorConst", t->resultPlace) ||
            !bind(h, "TessPageIteratorIsAtBeginningOf", t->startsA) ||
            !bind(h, "TessResultIteratorDelete", t->deleteResults))
            return nullptr;
        return t;
    }();
    return lib.get();
}

// Runs only for a non-null reader, which can exist only once the table has loaded, hence no null
// check here.
void TessEnd::operator()(TessBaseAPI *api) const
{
    tessLib()->end(api);
    tessLib()->destroy(api);
}

Tess openTesseract(const std::string &tessdata)
{
    const TessLib *t = tessLib();
    if (!t)
        return nullptr;
    // Owned before it is initialised, so the early return below also frees it.
    Tess api(t->create());
    // Its own messages (a damaged data file, for one) go nowhere, from the start: the core's standard error is
    // for the core's errors.
    t->setVariable(api.get(), "debug_file", "/dev/null");
    // Edge print is names and numbers, not words: no dictionaries, which also makes starting quick. The LSTM
    // recogniser loads its own unless it is told not to use them.
    const char *names[] = {"load_system_dawg", "load_freq_dawg", "load_punc_dawg", "load_number_dawg",
                           "load_unambig_dawg", "load_bigram_dawg", "lstm_use_matrix"};
    // Paired with the names by position: both arrays must keep the same length, as only the names
    // are counted.
    const char *values[] = {"0", "0", "0", "0", "0", "0", "0"};
    if (t->init(api.get(), tessdata.c_str(), "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, const_cast<char **>(names),
                const_cast<char **>(values), std::size(names), 0) != 0)
        return nullptr;
    t->setMode(api.get(), tesseract::PSM_SPARSE_TEXT);
    t->setVariable(api.get(), "user_defined_dpi", "300");
    t->setVariable(api.get(), "tessedit_char_whitelist", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+- ");
    return api;
}

// The glyphs of the last recognition, word by word.
std::vector<ReadWord> wordsRead(TessBaseAPI *api)
{
    const TessLib *t = tessLib();
    std::vector<ReadWord> words;
    std::unique_ptr<TessResultIterator, void (*)(TessResultIterator *)> it(t->results(api), t->deleteResults);
    if (!it)
        return words;
    // The iterator already stands on the first glyph, so it is read before moving on; a plain
    // while loop would lose it.
    do {
        const TessPageIterator *at = t->resultPlace(it.get());
        if (words.empty() || t->startsA(at, tesseract::RIL_WORD))
            words.emplace_back();
        std::unique_ptr<char, void (*)(const char *)> text(t->resultText(it.get(), tesseract::RIL_SYMBOL), t->deleteText);
        Glyph g;
        // Plus, minus and blanks may be recognised but are dropped here.
        if (text && std::isalnum((unsigned char)text.get()[0]) &&
            t->boundingBox(at, tesseract::RIL_SYMBOL, &g.x0, &g.y0, &g.x1, &g.y1)) {
            g.c = text.get()[0];
            words.back().glyphs.push_back(g);
        }
    } while (t->nextResult(it.get(), tesseract::RIL_SYMBOL));
    // A word read as "+" alone has no glyphs left and goes.
    std::erase_if(words, [](const ReadWord &w) { return w.glyphs.empty(); });
    return words;
}

void shuffleForTests(unsigned who)
{
    static const char *seed = std::getenv("TONDRA_EDGE_SHUFFLE");
    if (!seed || !*seed)
        return;
    // Each thread its own sequence, numbered as the threads first come here.
    static std::atomic<unsigned> threads{0};
    // Fixed at a thread's first call, while the call count rises: the third call of thread 1 draws
    // from (seed, who, 1, 2).
    thread_local const unsigned thread = threads++;
    thread_local unsigned calls = 0;
    std::seed_seq seq{unsigned(std::strtoul(seed, nullptr, 10)), who, thread, calls++};
    std::mt19937 draw(seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 80)(draw)));
}

} // namespace tondra
