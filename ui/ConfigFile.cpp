/*
 * Turns the settings text into a count and five names, purely by line position.
 */
#include "ConfigFile.h"

#include <QString>
#include <QStringList>

TConfigContent ParseConfigText(const std::string& Text, const std::string& NoRecentFile)
{
    QStringList lines = QString::fromStdString(Text).split('\n');
    // "2\r\na\r\n" splits into three pieces; dropping the empty third lets the second name become
    // NoRecentFile.
    if (lines.size() > 1 && lines.back().isEmpty())
        lines.removeLast();  // the end of the last line, not a line of its own
    for (QString& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    TConfigContent content;
    bool isNumber = false;
    content.Count = lines.value(0).toInt(&isNumber);
    if (!isNumber)
        content.Count = 0;
    // Count plays no part here, and an empty line within the text stays an empty name.
    for (int i = 1; i <= 5; ++i)
        content.Files[i - 1] = i < lines.size() ? lines[i].toStdString() : NoRecentFile;
    return content;
}
