// info and convert: a picture's size, and a picture in one format out in another.
#include "Cli.h"

#include "PictureFile.h"

#include <iostream>

bool ReadDepthOption(const TArguments& args, size_t& i, int& depth)
{
    if (args[i] != "--depth")
        return false;
    if (i + 1 >= args.size())
        throw EUsageError("--depth needs a value: 8 or 12");
    const std::string& value = args[++i];
    if (value == "8")
        depth = 8;
    else if (value == "12")
        depth = 12;
    else
        throw EUsageError("--depth must be 8 or 12, not \"" + value + "\"");
    return true;
}

int RunInfo(const TArguments& args)
{
    if (args.size() != 1)
        throw EUsageError("usage: pictorel-cli info IN");
    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(args[0], planes, width, height);
    std::string format = PictureFile::Extension(args[0]);
    for (char& c : format)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (format == "JPG" || format == "JPE" || format == "JFIF")
        format = "JPEG";
    std::cout << "format " << format << "\nwidth " << width << "\nheight " << height << "\n";
    return 0;
}

int RunConvert(const TArguments& args)
{
    std::vector<std::string> files;
    int depth = 8;
    for (size_t i = 0; i < args.size(); ++i) {
        if (ReadDepthOption(args, i, depth))
            continue;
        if (args[i].size() > 1 && args[i][0] == '-')
            throw EUsageError("unknown option \"" + args[i] + "\"");
        files.push_back(args[i]);
    }
    if (files.size() != 2)
        throw EUsageError("usage: pictorel-cli convert IN OUT [--depth 8|12]");
    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(files[0], planes, width, height);
    CommandRunContext().CheckCancel();
    PictureFile::SavePlanes(planes, width, height, files[1], depth);
    return 0;
}
