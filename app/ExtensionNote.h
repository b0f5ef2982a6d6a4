#pragma once
// What registering or unregistering the shell extension tells the user beside its success: the
// running file managers that show the change only once they start again (they read their
// entries as they start), and how to start them again.
#include <QString>
#include <vector>

class TExtensionNote {
public:
    // Looks at what those file managers read, before the call.
    TExtensionNote();
    // After the call: a sentence for each that runs and missed the change; empty where none.
    // Registered: the call registered the extension.
    QString Text(bool registered) const;

private:
    std::vector<bool> fThere; // each one's file or folder was there before the call
};
