// info, formats and convert: what a picture file holds, the formats of this
// build, and a picture in one format out in another.
#include "Cli.h"

#include "PictureFile.h"

#include <iostream>

// args[i] must exist; the loops of RunInfo and RunConvert test i before they call this. With IN --
// -a.png and i at 1, files gains -a.png and the loop breaks, so its test for a leading dash never
// meets that word.
bool TakeWordsAfterOptions(const TArguments& args, size_t i, std::vector<std::string>& files)
{
    if (args[i] != "--")
        return false;
    // When "--" is the last word the range is empty and files stays as it was.
    files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
    return true;
}

// A repeated option sets the limit again, so the last one holds. The option and its value are
// erased, because a command such as RunInfo would refuse them as unknown.
void TakeMaxMegapixelsOption(TArguments& args)
{
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] != "--max-megapixels")
            continue;
        if (i + 1 >= args.size())
            throw EUsageError("--max-megapixels needs a value, such as 400");
        const std::string& value = args[i + 1];
        size_t used = 0;
        double megapixels = 0;
        try {
            // stod stops at the first character it cannot use and puts the number it took in used:
            // "400x" gives 3 of 4 characters and is refused below.
            megapixels = std::stod(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // Written as !(x > 0) so that NaN, which fails every such comparison, is refused too; the
        // upper bound refuses infinity. An empty value has used equal to its size, but megapixels
        // is still 0 and fails here.
        if (used != value.size() || !(megapixels > 0) || megapixels > 1e7)
            throw EUsageError("--max-megapixels must be a number above 0, not \"" + value + "\"");
        PictureFile::SetMaxMegapixels(megapixels);
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        // The following word has moved to place i, so the loop must look there again. At i = 0 the
        // unsigned index wraps round and the loop's ++i brings it back to 0.
        --i;
    }
}

void TakeColourOption(TArguments& args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--colour")
            continue;
        if (i + 1 >= args.size())
            throw EUsageError("--colour needs a value: keep or srgb");
        PictureFile::TColourPolicy policy;
        if (!PictureFile::ParseColourPolicy(args[i + 1], policy))
            throw EUsageError("--colour must be keep or srgb, not \"" + args[i + 1] + "\"");
        PictureFile::SetColourPolicy(policy);
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        --i;
    }
}

// Leaves i on the value, not past it, since the caller's loop adds one more. On false neither i
// nor depth has changed, so RunConvert keeps its default of 8.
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
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (TakeWordsAfterOptions(args, i, files))
            break;
        // A lone "-" is one character long and so counts as a file name.
        if (args[i].size() > 1 && args[i][0] == '-')
            throw EUsageError("unknown option \"" + args[i] + "\"");
        files.push_back(args[i]);
    }
    if (files.size() != 1)
        throw EUsageError("usage: pictorel-cli info IN");
    const PictureFile::TPictureInfo info = PictureFile::ReadInfo(files[0]);
    std::cout << "format " << info.Format << "\nwidth " << info.Width << "\nheight " << info.Height
              << "\nbit-depth " << info.BitDepth << "\norientation " << info.Orientation << "\n";
    return 0;
}

int RunFormats(const TArguments& args)
{
    if (!args.empty())
        throw EUsageError("usage: pictorel-cli formats");
    for (const PictureFile::TFileFormat& format : PictureFile::FileFormats()) {
        std::string extensions;
        // The first extension gets a dot, later ones a space and a dot: jpg and jpeg become ".jpg
        // .jpeg".
        for (const std::string& ext : format.Extensions)
            extensions += (extensions.empty() ? "." : " .") + ext;
        std::cout << format.Name << "\t" << extensions << "\treads (" << format.Library << ")"
                  << (format.Writes.empty() ? "" : "\twrites " + format.Writes) << "\n";
    }
    return 0;
}

int RunConvert(const TArguments& args)
{
    std::vector<std::string> files;
    int depth = 8;
    for (size_t i = 0; i < args.size(); ++i) {
        if (TakeWordsAfterOptions(args, i, files))
            break;
        // Comes before the test for a leading dash, which would refuse --depth as unknown.
        if (ReadDepthOption(args, i, depth))
            continue;
        if (args[i].size() > 1 && args[i][0] == '-')
            throw EUsageError("unknown option \"" + args[i] + "\"");
        files.push_back(args[i]);
    }
    if (files.size() != 2)
        throw EUsageError("usage: pictorel-cli convert IN OUT [--depth 8|12]");
    PictureFile::Convert(files[0], files[1], depth, CommandRunContext());
    return 0;
}
