// Tesseract, loaded when print is to be read.
#pragma once

#include "edgematch.h"

#include <tesseract/capi.h>

#include <memory>
#include <string>
#include <vector>

namespace tondra {

// Tesseract and its many libraries are loaded only when a strip is read: linked in, they would add their
// loading time to every run of the program, photos without an edge and later previews included.
struct TessLib {
    TessBaseAPI *(*create)();
    void (*destroy)(TessBaseAPI *);
    void (*end)(TessBaseAPI *);
    int (*init)(TessBaseAPI *, const char *, const char *, TessOcrEngineMode, char **, int, char **, char **, size_t, BOOL);
    void (*setMode)(TessBaseAPI *, TessPageSegMode);
    BOOL (*setVariable)(TessBaseAPI *, const char *, const char *);
    void (*setImage)(TessBaseAPI *, const unsigned char *, int, int, int, int);
    int (*recognize)(TessBaseAPI *, ETEXT_DESC *);
    char *(*text)(TessBaseAPI *);
    int (*confidence)(TessBaseAPI *);
    void (*deleteText)(const char *);
    ETEXT_DESC *(*createMonitor)();
    void (*deleteMonitor)(ETEXT_DESC *);
    void (*setCancel)(ETEXT_DESC *, TessCancelFunc);
    void (*setCancelThis)(ETEXT_DESC *, void *);
    TessPageIterator *(*analyseLayout)(TessBaseAPI *);
    BOOL (*nextItem)(TessPageIterator *, TessPageIteratorLevel);
    BOOL (*boundingBox)(const TessPageIterator *, TessPageIteratorLevel, int *, int *, int *, int *);
    void (*deleteIterator)(TessPageIterator *);
    // What was recognised, word by word and glyph by glyph, with their boxes.
    TessResultIterator *(*results)(TessBaseAPI *);
    BOOL (*nextResult)(TessResultIterator *, TessPageIteratorLevel);
    char *(*resultText)(const TessResultIterator *, TessPageIteratorLevel);
    const TessPageIterator *(*resultPlace)(const TessResultIterator *);
    BOOL (*startsA)(const TessPageIterator *, TessPageIteratorLevel);
    void (*deleteResults)(TessResultIterator *);
};

// The library, or null where it cannot be loaded (then nothing is read).
const TessLib *tessLib();

struct TessEnd {
    void operator()(TessBaseAPI *api) const;
};
using Tess = std::unique_ptr<TessBaseAPI, TessEnd>;

// A reader set up for edge print (sparse text, capitals and figures), or null where it cannot be started.
Tess openTesseract(const std::string &tessdata);

// The glyphs of the reader's last recognition, word by word, with their boxes on the picture.
std::vector<ReadWord> wordsRead(TessBaseAPI *api);

// For tests: where $TONDRA_EDGE_SHUFFLE holds a number, sleeps a while drawn from it, from `who` (the kind of
// work) and from how often the calling thread came here, so that the threads that read the edge finish in
// another order than on a quiet machine, as a busy one makes them; nothing otherwise. The answer must not change.
void shuffleForTests(unsigned who);

} // namespace tondra
