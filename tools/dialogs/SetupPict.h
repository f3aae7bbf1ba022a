#pragma once
// The picture setup (ZebSetupPict, TFRoot): pictures folder, viewer program and
// picture file extension.
#include <QDialog>

#include "tools/Export.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tabulon::controls {
class TxEdit;
}

namespace zebtools {

class TFRoot : public QDialog {
    Q_OBJECT
public:
    explicit TFRoot(QWidget* parent = nullptr);
    void start(const QString& folder, const QString& program, const QString& extension);
    // The extension as returned: surrounding blanks removed, upper case.
    QString extension() const;

    tabulon::controls::TxEdit* EdFolder;
    QToolButton* BtFolder;
    tabulon::controls::TxEdit* EdProgram;
    QToolButton* BtProgram;
    tabulon::controls::TxEdit* EdExtension;
    QPushButton* BtOk;
    QPushButton* BtCancel;
};

} // namespace zebtools

ZEB_EXPORT int32_t ZebSetupPict(int32_t top, int32_t left, char** folder, char** program,
                                char** extension, void* appWindow);
