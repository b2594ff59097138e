#include "app/library/InAppNotifications.h"

namespace tovik {

InAppNotifications& InAppNotifications::center() {
    // Never destroyed: listeners may outlive any owner it could have.
    static InAppNotifications* instance = new InAppNotifications;
    return *instance;
}

}  // namespace tovik

#include "moc_InAppNotifications.cpp"
