// Whether print lies on a film's edge rather than in the picture: a sign, a banner or a display in a scene
// shows a film's name as dense letters on nearly clear film just as edge print does.
#pragma once

#include "image.h"

#include <vector>

namespace tondra {

// A photo's light, one value a pixel; clipped pixels hold kClippedLight.
struct LightPlane {
    int width = 0, height = 0;
    std::vector<float> light;
    float at(int x, int y) const { return light[size_t(y) * size_t(width) + size_t(x)]; }
};
constexpr float kClippedLight = 1e6f;

LightPlane lightPlane(const Image &img, float clip);

// The value a share q (0..1) of the values lie below; 0 for none.
float percentile(std::vector<float> v, double q);

// Whether light that passes by the film shows round it (a light table, a window): a sizeable share of the
// photo well over the clear film's light `filmLight`, which is the brightest the film itself lets through.
// A scene's brightest part is its own base; little of a scene lies far over it.
bool lightBehindFilm(const LightPlane &p, float filmLight);

// Where print or clear film lies: points x cos(angle) + y sin(angle) in [across0, across1] (the normal's
// angle, as a band's place is given) and, along the band, -x sin(angle) + y cos(angle) in [along0, along1].
struct PrintPlace {
    double angle = 0, across0 = 0, across1 = 0, along0 = 0, along1 = 0;
};

// Edge print lies outside the picture, on the rebate between the picture's edge and the film's end (the photo's
// border, a holder's black, the light behind the film, or the sprocket holes beside the edge), and runs along
// them. A line of print (its letters' rows) lies on a film's edge where the clear film it stands on runs on past
// its ends (a rebate runs the film's length; a sign's or a display's dark ground ends with it), the film's end
// lies within two of its letters' heights on one side and, on the other, the film's end too or the picture
// running on from within three. A sign against a night sky has clear film round it; a banner has the picture on
// both sides.
bool lineOnFilmEdge(const LightPlane &p, const PrintPlace &line);

// A band of clear film cut for reading (its whole depth, along all its length; along the whole photo where
// along0 = along1) lies between the film's end and the picture as a rebate does, judged within twice its depth.
bool bandOnFilmEdge(const LightPlane &p, const PrintPlace &band);

} // namespace tondra
