// For screen readers the response plot is a table: one row for each equaliser band and each notch
// filter in use, by frequency, in the columns that ResponseTableHeader names. Its cells read the
// plot afresh each time they are asked.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class CResponsePlot;
class QObject;

// How the plot writes a frequency ("807 Hz", "1.00 kHz") and a level ("+3.0 dB").
QString ResponseFrequencyText(double hz);
QString ResponseLevelText(double db);

QStringList ResponseTableHeader();
std::vector<QStringList> ResponseTableRows(const CResponsePlot& plot);

// Makes every CResponsePlot a table for the accessibility framework; once is enough.
void InstallResponseTable();
// The plot's bands or notch filters changed: a screen reader reads the table again.
void ResponseTableChanged(QObject* plot);
