// Keyboard mnemonics: the "&" that makes Alt plus a letter choose a menu, a
// menu item, a button or a labelled control. Letters are given out per
// scope (a menu, a page) so that no two captions of a scope share one, the
// start of a word first.
#pragma once

#include <QString>
#include <QStringList>

// The caption as shown, without its mnemonic mark ("&&" is one "&").
QString PlainCaption(const QString& Caption);
// The letter a caption's mnemonic marks, lower case (null: none).
QChar MnemonicLetter(const QString& Caption);
// Caption (plain) with Letter marked: at the start of a word when one
// starts with it, else its first occurrence; unmarked when it has none.
QString WithMnemonic(const QString& Caption, QChar Letter);
// Marks each caption with a letter not in Used (case does not matter),
// word starts first, and adds the letters taken to Used. A caption marked
// already keeps its letter when it is free; one without a free letter
// stays unmarked.
QStringList WithMnemonics(const QStringList& Captions, QString& Used);
