// Print found anywhere in the photo by Tesseract's own layout analysis: text lines on the photo reduced to
// about 2000 pixels, each long line read on its own in the orientations print may show.
#pragma once

#include "edge.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace tondra {

class LayoutReader {
public:
    LayoutReader(const Calibration &cal, std::string tessdata);
    LayoutReader(const LayoutReader &) = delete;
    LayoutReader &operator=(const LayoutReader &) = delete;
    ~LayoutReader(); // stops the reading and waits for its threads

    // Reduces the photo on the calling thread (crop is valid only during the call), then looks for lines and
    // reads them on threads of their own once go() lets them. `filmLight` is the clear film base's light
    // (0 where unknown): print is dark against it, whatever shines behind the film. `filmAngle` is the angle of
    // a band of film found (its normal's, as a StripPlace gives it; 0 where none): print runs along it.
    void start(int fullWidth, int fullHeight, float clip, float filmLight, double filmAngle, const CropFull &crop);
    // The lines are looked for only once the other finder has seen print it could not name: on a photo without
    // print they would cost more than all the rest of the reading.
    void go();
    void stop(); // the lines are not wanted: the strips named a film, or saw no print
    EdgeReading result(); // waits for the reading

    struct Work;

private:
    std::unique_ptr<Work> work_;
};

} // namespace tondra
