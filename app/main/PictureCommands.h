#pragma once
// Picture documents: a text field of the record holds a picture file's name
// relative to the pictures folder; one command shows the picture, the other
// stores the name of a chosen file.
#include <QString>
#include <functional>

class QWidget;

namespace tabulon::app {

class TData;

// pictures folder + "/" + the trimmed value, + the default extension when the
// name has no dot. An existing file of that name in another letter case is
// preferred, since the stored names are upper case.
QString PicturePath(const QString& folder, const QString& value, const QString& extension);

// The viewer the "BildPRG" setting names: with a "/" it is the program itself
// when that is a file (or has a dot), else a folder holding FOTOVU.EXE; without
// a "/" FOTOVU.EXE in the program's folder.
QString ViewerProgram(const QString& setting, const QString& programFolder);

// The name stored for a chosen file: the path relative to the pictures folder,
// without the default extension when the file has it, in upper case. Empty
// when the file is not inside the pictures folder.
QString StoredPictureName(const QString& chosen, const QString& folder, const QString& extension);

// Starts the picture: the viewer when it exists as a program, else the
// desktop's default handler. Tests replace it.
using PictureStarter = std::function<void(const QString& program, const QString& picture)>;
void SetPictureStarter(PictureStarter starter);
// Chooses the picture file (title "Bilddokument auswählen"); tests replace it.
using PictureChooser =
    std::function<QString(QWidget* parent, const QString& folder, const QString& extension)>;
void SetPictureChooser(PictureChooser chooser);

void BtBildShowClick(TData& data);
void BtBildAppendClick(TData& data, QWidget* parent);

} // namespace tabulon::app
