// Print found anywhere in the photo by Tesseract's own layout analysis: text lines on the photo reduced to
// about 2000 pixels, each long line read on its own in the orientations print may show.
#pragma once

#include "edge.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace tondra {

// Light as the layout's bytes: 255 * (light / white)^(1 / 2.2), rounded, 255 from white up. Found among the
// steps' lower bounds rather than worked out for each of millions of pixels; only a light right beside a bound
// is worked out.
class GammaBytes {
public:
    explicit GammaBytes(float white);
    unsigned char operator()(float light) const;
    unsigned char exact(float light) const; // worked out

private:
    float white_;
    std::array<float, 256> from_{}; // from_[v]: about the least light that gives v
};

class LayoutReader {
public:
    LayoutReader(const Calibration &cal, std::string tessdata);
    LayoutReader(const LayoutReader &) = delete;
    LayoutReader &operator=(const LayoutReader &) = delete;
    ~LayoutReader(); // stops the reading and waits for its threads

    // Reduces the photo on the calling thread (crop is valid only during the call), then looks for lines and
    // reads them on threads of their own once go() lets them. `filmLight` is the clear film base's light
    // (0 where unknown): print is dark against it, whatever shines behind the film. `filmAngle` is the angle of
    // a band of film found (its normal's, as a StripPlace gives it; 0 where none): print runs along it. Stops,
    // and looks for none, once `unwanted` says the lines will not be read.
    void start(int fullWidth, int fullHeight, float clip, float filmLight, double filmAngle, const CropFull &crop,
               const std::function<bool()> &unwanted);
    // The lines are read only once the other finder has seen print it could not name, or light shines round
    // the film: on a photo without print they would cost more than all the rest of the reading.
    void go();
    // The strips' first reading named nothing: the lines may be looked for already (they are read only after
    // go()); looking for them cannot be stopped halfway, so it waits for this or go().
    void analyse();
    void stop(); // the lines are not wanted: the strips named a film, or saw no print and no light round the film
    EdgeReading result(); // waits for the reading

    struct Work;

private:
    std::unique_ptr<Work> work_;
};

} // namespace tondra
