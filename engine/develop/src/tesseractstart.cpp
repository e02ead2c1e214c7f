// Starting Tesseract quickly.
//
// Tesseract builds a table of "universal ambiguities" every time it starts, whatever engine it is told to use.
// Only its older, non-LSTM recogniser consults that table, and the core runs the LSTM one alone; yet building it
// is more than half of Tesseract's start-up (about 90 ms of 150 on a quiet machine), which lands on the first
// preview of every photo with a film edge. The library calls the builder through its procedure linkage table,
// so this program's own definition, exported from the executable, stands in for it and builds nothing.
// Where a Tesseract version names or calls it otherwise, this definition is simply never used.

extern "C" __attribute__((visibility("default"), used)) void tondraSkipUniversalAmbiguities(void *, const void *, void *)
    __asm__("_ZN9tesseract13UnicharAmbigs13LoadUniversalERKNS_10UNICHARSETEPS1_");

extern "C" void tondraSkipUniversalAmbiguities(void *, const void *, void *) {}
