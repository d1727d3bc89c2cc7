// The program's version, one text for both programs, the about picture and
// the package: the project version, followed by the commit it was built from
// when that is not the release's own ("0.27.112+398.g6b28256"). The build
// writes its definition (cmake/PictorelVersion.cmake).
#pragma once

const char* PictorelVersion();
