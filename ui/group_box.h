#pragma once

#include <QWidget>

#include "ui/icons.h"

class QBoxLayout;
class QFrame;

namespace kestrum {

// A titled group: an optional title (with an optional symbol) in the headline
// style above a framed box that holds the content, padded 6 pixels and as wide as
// the group.
class GroupBox : public QWidget {
    Q_OBJECT
public:
    explicit GroupBox(const QString& title = {}, QWidget* parent = nullptr);
    GroupBox(const QString& title, Symbol symbol, QWidget* parent = nullptr);

    // The box's own layout: add the content here. Vertical unless replaced.
    QBoxLayout* content() const { return content_; }
    QFrame* frame() const { return frame_; }

private:
    GroupBox(const QString& title, const Symbol* symbol, QWidget* parent);

    QFrame* frame_ = nullptr;
    QBoxLayout* content_ = nullptr;
};

}  // namespace kestrum
