#pragma once

namespace tondra {

class EngineController;
class PhotosModel;
class FilmSettings;
class PreviewModel;
class BatchModel;
class MyFilmsModel;
class AppSettingsModel;
class FeedbackModel;

// The models a view may read and call, handed to every view's constructor. The application owns the
// first five for the whole run; the main window's root view owns the other three.
struct Models {
    EngineController *engine = nullptr;
    PhotosModel *photos = nullptr;
    FilmSettings *film = nullptr;
    PreviewModel *preview = nullptr;
    BatchModel *batch = nullptr;
    MyFilmsModel *myFilms = nullptr;
    AppSettingsModel *appSettings = nullptr;
    FeedbackModel *feedback = nullptr;
};

} // namespace tondra
