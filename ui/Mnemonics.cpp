/*
 * Strips, reads and places the "&" that marks a caption's keyboard letter. WithMnemonics splits
 * each caption with PlainCaption and MnemonicLetter, settles on a letter not in Used, and lets
 * WithMnemonic put the mark back. Used is the caller's, so calls sharing it avoid each other's
 * letters.
 */
#include "Mnemonics.h"

QString PlainCaption(const QString& Caption)
{
    QString plain;
    for (int i = 0; i < Caption.size(); ++i) {
        // A lone "&" at the very end stays in the text.
        if (Caption[i] == '&' && i + 1 < Caption.size())
            ++i;  // "&x" shows x, "&&" shows "&"
        plain += Caption[i];
    }
    return plain;
}

QChar MnemonicLetter(const QString& Caption)
{
    for (int i = 0; i + 1 < Caption.size(); ++i) {
        if (Caption[i] != '&')
            continue;
        if (Caption[i + 1] != '&')
            return Caption[i + 1].toLower();
        // Without this skip "&&x" would be read as marking x.
        ++i;
    }
    return QChar();
}

QString WithMnemonic(const QString& Caption, QChar Letter)
{
    const QString plain = PlainCaption(Caption);
    QString escaped = plain;
    escaped.replace('&', "&&");
    if (Letter.isNull())
        return escaped;
    int at = -1;
    for (int i = 0; i < plain.size() && at < 0; ++i)
        if (plain[i].toLower() == Letter.toLower() && (i == 0 || !plain[i - 1].isLetterOrNumber()))
            at = i;
    if (at < 0)
        at = int(plain.toLower().indexOf(Letter.toLower()));
    if (at < 0)
        return escaped;
    // Its place in the escaped text: one more for each "&" before it.
    const int escapedAt = at + int(plain.left(at).count('&'));
    // "R&D" with d: at is 2, escapedAt 3, giving "R&&&D".
    return escaped.left(escapedAt) + '&' + escaped.mid(escapedAt);
}

QStringList WithMnemonics(const QStringList& Captions, QString& Used)
{
    QStringList marked;
    for (const QString& caption : Captions) {
        const QString plain = PlainCaption(caption);
        QChar letter = MnemonicLetter(caption);
        // Earlier captions win: after "&Open", "&Order" loses its o and becomes "O&rder". Used
        // must hold lower case, as this test is case-sensitive.
        if (!letter.isNull() && Used.contains(letter))
            letter = QChar();
        // Word starts first, then any letter or digit of the caption.
        for (int pass = 0; pass < 2 && letter.isNull(); ++pass)
            for (int i = 0; i < plain.size() && letter.isNull(); ++i) {
                const QChar c = plain[i].toLower();
                const bool wordStart = i == 0 || !plain[i - 1].isLetterOrNumber();
                if (c.isLetterOrNumber() && (pass == 1 || wordStart) && !Used.contains(c))
                    letter = c;
            }
        if (!letter.isNull())
            Used += letter;
        marked << WithMnemonic(plain, letter);
    }
    return marked;
}
