# Lays the engine's own files out in the engine folder of the build tree (cmake -P).
# In: SRC (engine sources), DST (engine folder). Generated files (python/, tondra-develop) stay.
foreach(item app kordan tesseract)
  file(REMOVE_RECURSE ${DST}/${item})
  if(EXISTS ${SRC}/${item})
    file(COPY ${SRC}/${item} DESTINATION ${DST}
         PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE PATTERN ".keep" EXCLUDE)
  endif()
endforeach()
file(MAKE_DIRECTORY ${DST}/kordan ${DST}/tesseract/bin ${DST}/tesseract/share/tessdata)
file(COPY ${SRC}/childwrap.py ${SRC}/BUILD DESTINATION ${DST})
# The text-recognition data is Debian's (tesseract-ocr-eng), linked where the engine looks for it.
set(ENG_DATA /usr/share/tesseract-ocr/5/tessdata/eng.traineddata)
if(EXISTS ${ENG_DATA})
  file(CREATE_LINK ${ENG_DATA} ${DST}/tesseract/share/tessdata/eng.traineddata SYMBOLIC)
endif()
