"""The settings the engine declares to the application, with their choices and ranges."""
from . import config, folders, stocks

ON_OFF = [{"value": "on", "label": "On"}, {"value": "off", "label": "Off"}]
OFF_ON = [{"value": "off", "label": "Off"}, {"value": "on", "label": "On"}]
# The same words as the My films editor's starting settings and look sliders.
PER = [{"value": "frame", "label": "Adjust each photo"}, {"value": "roll", "label": "Consistent across the roll"}]


def film_choices() -> list:
    choices = [{"value": "", "label": "Auto-detect"}]
    for s in sorted(stocks.stocks(), key=lambda s: ((s.get("group") or "").casefold(), s["label"].casefold())):
        c = {"value": s["value"], "label": s["label"]}
        if s.get("group"):
            c["group"] = s["group"]
        choices.append(c)
    return choices


def extras() -> list:
    film = film_choices()
    if config.mode("settings-film-first-usable") and len(film) > 1:
        film = film[1:]
    if config.mode("settings-film-4"):
        film = film[:4]
    items = [
        {"id": "film", "label": "Film stock", "choices": film,
         "hint": "The film the negatives were shot on. Auto-detect reads it from the printing on the film edge, or else from the colour of the film base."},
        {"id": "balance", "label": "Colour balance", "choices": PER,
         "hint": "“Adjust each photo” balances every frame on its own, keeping the colour of lamplight or a sunset "
                 "where the rest of the batch shows daylight; “Consistent across the roll” uses one balance for "
                 "the whole roll."},
        {"id": "exposure", "label": "Exposure", "choices": PER,
         "hint": "“Adjust each photo” sets the brightness of every frame on its own; “Consistent across the "
                 "roll” keeps the roll even."},
        {"id": "warmth", "label": "Warmth",
         "range": {"min": -100, "max": 100, "step": 1, "default": 0, "ends": ["cooler", "warmer"]}},
        {"id": "tint", "label": "Tint",
         "range": {"min": -100, "max": 100, "step": 1, "default": 0, "ends": ["greener", "redder"]}},
        {"id": "sharpen", "label": "Sharpening",
         "choices": [{"value": "off", "label": "Off"}, {"value": "light", "label": "Light"},
                     {"value": "medium", "label": "Medium"}, {"value": "strong", "label": "Strong"}]},
        {"id": "dust", "label": "Dust removal", "choices": OFF_ON,
         "hint": "Removes small specks of dust and lint from the scan."},
        {"id": "film_notes", "label": "Film notes", "text": True, "max": 200,
         "hint": "What you know about the roll, such as the film printed on the cassette."},
        {"id": "camera", "label": "Camera", "text": True, "max": 80,
         "hint": "Recorded in each picture, for example the camera the film went through."},
        {"id": "lens", "label": "Lens", "text": True, "max": 80},
        {"id": "focal", "label": "Focal length", "text": True, "max": 20},
        {"id": "print_film", "label": "Record the film in each picture", "check": True, "choices": ON_OFF},
        {"id": "print_notes", "label": "Record the film notes in each picture", "check": True,
         "choices": OFF_ON},
        {"id": "print_settings", "label": "Record the settings in each picture", "check": True,
         "choices": OFF_ON},
        {"id": "print_date", "label": "Record the date taken in each picture", "check": True,
         "choices": ON_OFF},
        {"id": "save_as", "label": "Save as",
         "choices": [{"value": "jpg", "label": "JPEG"}, {"value": "tiff", "label": "TIFF (16-bit)"}]},
    ]
    if config.mode("settings-no-film"):
        items = [i for i in items if i["id"] != "film"]
    if config.mode("settings-no-warmth"):
        items = [i for i in items if i["id"] != "warmth"]
    if config.mode("settings-9"):
        keep = ("film", "balance", "warmth", "sharpen", "film_notes", "camera", "print_film", "print_date",
                "save_as")
        items = [i for i in items if i["id"] in keep]
    return items


def engines() -> dict:
    return {
        "engines": [{"id": "kordan", "label": "Kordan", "extras": extras()}],
        "quality": {"min": 85, "max": 100, "default": 95},
        "texture": {"min": -100, "max": 100, "default": 0},
        "limits": {"max_files": config.MAX_FILES, "max_job_mb": config.MAX_JOB_MB,
                   "extensions": list(folders.RAW_EXTENSIONS)},
    }
