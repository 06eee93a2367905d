/*
 * Formats the plot's bands and notch filters as rows of text and offers them to the accessibility
 * framework as a table. PlotFactory wraps a plot in a PlotAccessible, which makes a PlotCell when
 * a place is first asked for and keeps its id in a map. The cells hold a bare pointer back to the
 * table and take their text from rows built anew at each request. A change of the plot's content
 * has to be announced through ResponseTableChanged, which ends in modelChange and so drops the
 * cells.
 */
#include "responsetable.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <cmath>
#include <map>
#include <utility>

#include "responseplot.h"

QString ResponseFrequencyText(double hz) {
    // Decided on the rounded value, so that 999.9996 Hz reads 1.00 kHz, not 1000 Hz.
    if (std::round(hz) < 1000) return QStringLiteral("%1 Hz").arg(hz, 0, 'f', 0);
    const double khz = hz / 1000;
    // Two decimals below 10 kHz and one from there on, again decided on the rounded value: 9996 Hz
    // gives 999.6, rounded 1000, and so reads 10.0 kHz, not 10.00 kHz.
    return QStringLiteral("%1 kHz").arg(khz, 0, 'f', std::round(khz * 100) < 1000 ? 2 : 1);
}

QString ResponseLevelText(double db) {
    // No "-0.0" for a level that rounds to nothing.
    const double shown = std::abs(db) < 0.05 ? 0 : db;
    // The number brings its own minus, but a plus has to be put in front. A level of -0.04 has
    // become 0 by now and reads 0.0 dB, without a sign.
    return QStringLiteral("%1 dB").arg(shown, 0, 'f', 1).prepend(shown > 0 ? "+" : "");
}

QStringList ResponseTableHeader() {
    return {CResponsePlot::tr("Filter"), CResponsePlot::tr("Kind"), CResponsePlot::tr("Frequency"),
            CResponsePlot::tr("Level"), CResponsePlot::tr("Q")};
}

// The bands come in index order, then the notch filters in the order of Markers(). Each row needs
// as many entries as the header, because columnCount() is taken from the header alone.
std::vector<QStringList> ResponseTableRows(const CResponsePlot& plot) {
    std::vector<QStringList> rows;
    for (int b = 0; b < velmora::kEqBands; ++b) {
        const velmora::EqBand& band = plot.Equaliser().bands[b];
        // The first two bands have names of their own, so the numbering starts at index 2, which
        // is B1. The name follows the index, while the kind is read from the band itself.
        const QString name = b == 0   ? QStringLiteral("LPF")
                             : b == 1 ? QStringLiteral("HPF")
                                      : QStringLiteral("B%1").arg(b - 1);
        const QString kind =
            band.kind == velmora::EqBandKind::LowPass    ? CResponsePlot::tr("low pass")
            : band.kind == velmora::EqBandKind::HighPass ? CResponsePlot::tr("high pass")
                                                         : CResponsePlot::tr("peaking");
        const bool peaking = band.kind == velmora::EqBandKind::Peaking;
        rows.push_back({name, kind, ResponseFrequencyText(band.frequencyHz),
                        peaking ? ResponseLevelText(band.gainDb) : CResponsePlot::tr("none"),
                        QString::number(band.q, 'f', 2)});
    }
    for (const CResponsePlot::Marker& m : plot.Markers()) {
        rows.push_back({QStringLiteral("F%1").arg(m.filter + 1), CResponsePlot::tr("notch"),
                        QStringLiteral("%1 Hz").arg(m.notch.frequencyHz),
                        QStringLiteral("%1 dB").arg(m.notch.depthDb), CResponsePlot::tr("none")});
    }
    return rows;
}

namespace {

// One cell for each column of a row, under a row of column headers; cells are made as they are
// asked for.
class PlotAccessible;

class PlotCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    PlotCell(const PlotAccessible* table, int row, int column)
        : table_(table), row_(row), column_(column) {}

    bool isValid() const override;
    // A cell has no QObject; the framework knows it by the id it is registered under, and its
    // window is the table's.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }
    // tableCellInterface() goes through this cast; without it indexOfChild() would find no cell
    // interface and answer -1 for the table's own cells.
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

  private:
    // Not owned. The table deletes its cells when it is destroyed, so that none is left with a
    // dangling pointer.
    const PlotAccessible* table_;
    int row_;  // -1: the column's header
    int column_;
};

class PlotAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit PlotAccessible(CResponsePlot* plot) : QAccessibleWidget(plot, QAccessible::Table) {}
    ~PlotAccessible() override { ForgetCells(); }

    // The cast holds because the constructor takes nothing but a CResponsePlot.
    const CResponsePlot* Plot() const { return static_cast<const CResponsePlot*>(widget()); }
    // Read afresh each time: the plot changes without telling an interface nobody asked for.
    std::vector<QStringList> Rows() const { return ResponseTableRows(*Plot()); }

    // A cell, or a column header for row -1; made once and kept until the rows change.
    QAccessibleInterface* Cell(int row, int column) const {
        if (column < 0 || column >= columnCount() || row < -1 || row >= rowCount()) return nullptr;
        // A place not asked for before gets 0 from the map, which is no valid id. Registering
        // hands the cell to the framework's cache, so it is deleted through its id, in
        // ForgetCells().
        QAccessible::Id& id = cells_[{row, column}];
        if (id == 0) id = QAccessible::registerAccessibleInterface(new PlotCell(this, row, column));
        return QAccessible::accessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // The header row first, then the rows' cells.
    int childCount() const override { return (rowCount() + 1) * columnCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Children are counted row by row with the header as the first row. With five columns,
        // index 7 is 7 / 5 - 1 = row 0 and 7 % 5 = column 2, the first band's frequency; indexes 0
        // to 4 give row -1, the headers.
        return Cell(index / columnCount() - 1, index % columnCount());
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        // Another table's cell would have a row and column too, so the owner is compared before
        // they are used. The sum below undoes child(): row 0, column 2 gives (0 + 1) * 5 + 2 = 7.
        if (!cell || cell->table() != this) return -1;
        return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // Cell() would answer row -1 with a header, which is not one of the rows that rowCount()
        // counts.
        return row < 0 ? nullptr : Cell(row, column);
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override {
        return ResponseTableHeader().value(column);
    }
    QString rowDescription(int row) const override {
        const std::vector<QStringList> rows = Rows();
        return row >= 0 && row < static_cast<int>(rows.size())
                   ? rows[static_cast<size_t>(row)].value(0)
                   : QString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return static_cast<int>(ResponseTableHeader().size()); }
    int rowCount() const override { return static_cast<int>(Rows().size()); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // The plot's bands or notches changed: read them again, and make cells anew.
    void modelChange(QAccessibleTableModelChangeEvent*) override { ForgetCells(); }

  private:
    // The map is emptied along with the interfaces, or Cell() would look up ids that no longer
    // stand for anything.
    void ForgetCells() {
        for (const auto& [place, id] : cells_) QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

bool PlotCell::isValid() const {
    // The table is asked first, since rowCount() reads the plot and needs it to be there. A
    // header's row of -1 passes the row test; a cell whose row is gone because fewer filters are
    // in use fails it.
    return table_->isValid() && row_ < table_->rowCount() && column_ < table_->columnCount();
}

QWindow* PlotCell::window() const {
    return table_->window();
}

QAccessibleInterface* PlotCell::parent() const {
    return const_cast<PlotAccessible*>(table_);
}

QAccessibleInterface* PlotCell::table() const {
    return const_cast<PlotAccessible*>(table_);
}

QString PlotCell::text(QAccessible::Text t) const {
    // The validity test also keeps the row index used below within the rows, which may have become
    // fewer since the cell was made.
    if (t != QAccessible::Name || !isValid()) return {};
    if (row_ < 0) return ResponseTableHeader().value(column_);
    const std::vector<QStringList> rows = table_->Rows();
    return rows[static_cast<size_t>(row_)].value(column_);
}

QRect PlotCell::rect() const {
    // A cell has no spot of its own in the drawing, so it reports the whole plot's rectangle.
    return table_->rect();
}

QList<QAccessibleInterface*> PlotCell::columnHeaderCells() const {
    if (row_ < 0) return {};
    return {table_->Cell(-1, column_)};
}

QAccessibleInterface* PlotFactory(const QString&, QObject* object) {
    // The class name passed in is of no use and qobject_cast is not possible, because
    // CResponsePlot has no Q_OBJECT. Null leaves the object to other factories.
    auto* plot = dynamic_cast<CResponsePlot*>(object);
    return plot ? new PlotAccessible(plot) : nullptr;
}

}  // namespace

void InstallResponseTable() {
    // The initialiser of a local static runs once, so further calls install nothing.
    static const bool installed = (QAccessible::installFactory(PlotFactory), true);
    (void)installed;
}

void ResponseTableChanged(QObject* plot) {
    // Without an active accessibility client there is nobody to tell, and the event is not even
    // built.
    if (!QAccessible::isActive()) return;
    QAccessibleTableModelChangeEvent event(plot, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}
