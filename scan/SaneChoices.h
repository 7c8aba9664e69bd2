#pragma once

#include "PaperSource.h"
#include "ScanSource.h"
#include "ScannerOption.h"

#include <QString>
#include <QStringList>

namespace billscan {

// Backends name the same things differently ("Lineart", "Binary", "Black &
// White"; "ADF", "ADF Front", "Automatic Document Feeder"). These pick the
// value a device offers for what the program wants; empty when it offers
// none.

// Value of option "mode" for a pixel type. Black and white takes only true
// line-art spellings: without one the caller scans grey (at 1 bit where the
// device offers it) and only then considers HalftoneModeValue.
QString ModeValueFor(PixelType type, const QStringList& modes);
QString HalftoneModeValue(const QStringList& modes);

// Value of option "source" for a paper source: Feeder prefers a front-side
// feeder mode, FeederDuplex a duplex one (else the front-side one); each falls
// back to the flatbed.
QString SourceValueFor(PaperSource source, const QStringList& sources);
// Whether a source value feeds paper (the run goes on until the feeder is empty).
bool IsFeederSource(const QString& source);

// The value nearest to `wanted` that the option accepts (its range and step,
// or its list; on a tie the larger value), or `wanted` when unconstrained.
double FitToOption(const ScannerOption& option, double wanted);

} // namespace billscan
