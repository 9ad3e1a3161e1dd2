#pragma once

#include "record_mode.h"

#include <QCommandLineOption>
#include <QString>

class QApplication;
class QWidget;

// --review FILE: a measurement file opened in a review window.
QCommandLineOption reviewOption();
// The review window alone, without the main window and without touching the
// meter (another instance may be recording); the program ends when it closes,
// or, as with the main window, on a termination signal (status 0).
int runReviewOnly(QApplication& app, const QString& path, const SignalHook& installSignals);
// A review window beside the main window (demo mode).
void openReview(const QString& path, QWidget* mainWindow);
