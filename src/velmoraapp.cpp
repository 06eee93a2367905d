#include "velmoraapp.h"

#include <QCoreApplication>

#include "velmoradlg.h"

bool CVelmoraApp::InitInstance(hid::Bus* bus) {
    // The settings key of the original design; nothing is stored under it.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    {
        CVelmoraDlg dialog(bus);
        dialog.DoModal();
    }
    return false;
}
