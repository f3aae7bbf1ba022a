#pragma once
// TZebImage: the picture of a binary field. Pictures are only ever reduced to
// fit, keep their proportions and sit in the centre; cut, copy and paste go
// through the clipboard.
#include <QImage>
#include <QWidget>

#include "controls/FieldBinding.h"

namespace tabulon::controls {

class TZebImage : public QWidget {
    Q_OBJECT
public:
    explicit TZebImage(QWidget* parent = nullptr);

    void setDataSource(db::DataSource* source) { binding_.setDataSource(source); }
    db::DataSource* DataSource() const { return binding_.dataSource(); }
    void setDataField(const QString& name) { binding_.setDataField(name); }
    QString DataField() const { return binding_.dataField(); }
    FieldBinding& binding() { return binding_; }
    void setReadOnly(bool on) { binding_.setReadOnly(on); }
    void setColor(const QColor& c);
    QColor Color() const;

    bool BorderSingle = true;
    bool AutoDisplay = true;
    bool Stretch = true;
    bool Center = true;
    bool QuickDraw = true;
    bool Ctl3D = true;

    const QImage& picture() const { return picture_; }
    bool pictureLoaded() const { return loaded_; }
    // The rectangle the picture is drawn into, in client coordinates.
    QRect pictureRect() const;
    void LoadPicture();
    void CutToClipboard();
    void CopyToClipboard();
    void PasteFromClipboard();
    void updateRecord();

    // Reduce-only fit of w x h into cw x ch, proportions kept.
    static QSize FitSize(QSize picture, QSize client);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void recordChanged();
    void pictureChanged();

    FieldBinding binding_;
    QImage picture_;
    bool loaded_ = false;
    bool modified_ = false;
    bool writing_ = false;
};

} // namespace tabulon::controls
