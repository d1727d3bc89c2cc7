// The 512 x 512 picture that "About" shows: drawn by the program itself, so
// no picture file has to travel with it.
#pragma once

#include <QImage>

QImage MakeAboutPicture();
