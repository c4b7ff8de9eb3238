#pragma once

#include <vector>

#include <QWidget>

#include "platform/system/uuid.h"
#include "ui/model_binding.h"

class QProgressBar;
class QVBoxLayout;

namespace kestrum {

class ElidedLabel;
class ShareModel;
class SymbolView;

// The items in flight during an upload inside this program, one row each: whether
// it is being converted or uploaded, its name and its progress; on a faint rounded
// background.
class ActiveItemList : public QWidget {
    Q_OBJECT
public:
    explicit ActiveItemList(ShareModel& model, QWidget* parent = nullptr);

    struct Row {
        Uuid id;
        QWidget* widget;
        SymbolView* stage;
        ElidedLabel* name;
        QProgressBar* progress;
    };
    const std::vector<Row>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    Row makeRow();

    ShareModel& model_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<Row> rows_;
    ModelBinding binding_;
};

}  // namespace kestrum
