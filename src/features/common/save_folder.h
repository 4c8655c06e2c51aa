#pragma once

#include <QString>

class QWidget;

// Where files the shop keeps (CSV exports, PDF slips) are saved: the user's documents
// folder, made when it is missing; the home folder when there is none. Never the program's
// working folder, which a file dialog falls back to for a folder that does not exist.
QString documentsFolder();

// Where a save dialog opened over `context` starts: the folder the last file saved from the
// same window went to, while that folder still exists; otherwise `documentsFolder()`.
QString saveFolderFor(const QWidget* context);
// Notes the folder of `savedFile` for the next save dialog of `context`'s window.
void rememberSaveFolder(QWidget* context, const QString& savedFile);
