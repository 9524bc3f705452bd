#pragma once

#include "enums/Component.h"

#include <cstdint>

class Database;
class Device;
class ErrorList;
class Room;

// The change notifications of the home model. Implementers register each interface they
// implement with DataStorage::addListener and take it out again in their destructors.
namespace DataInterfaces {

class Interface {
public:
    virtual ~Interface() = default;
};

// After a model object was added.
class AddListener : public Interface {
public:
    virtual void onAdd(Component type, int64_t id) = 0;
};

// After a model object was removed; the object is gone, only its id remains.
class DeleteListener : public Interface {
public:
    virtual void onDelete(Component type, int64_t id) = 0;
};

// Inside a removal's transaction, after the object's own delete and before the commit: what a
// listener keeps in the database about the object changes here, so that the one commit takes
// both and no end of the process between two commits leaves the object gone and that record
// behind. The model still holds the object; the delete listeners are told after the commit.
class DeletingListener : public Interface {
public:
    virtual void onDeleting(Component type, int64_t id) = 0;
};

// After a device's change was published.
class DeviceEditListener : public Interface {
public:
    virtual void onDeviceEdit(const Device& device) = 0;
};

// After a room's changes were published.
class RoomEditListener : public Interface {
public:
    virtual void onRoomEdit(const Room& room) = 0;
};

// Appends its current errors when the "error" component is read.
class ErrorProvider : public Interface {
public:
    virtual void getErrors(ErrorList& errors) = 0;
};

// During every load, once settings, log level and current mode are read and before any
// model object exists.
class SettingsReadListener : public Interface {
public:
    virtual void onSettingsRead() = 0;
};

// At the end of every load that read the whole home, with the whole model in memory; a load that
// read part of it tells nobody.
class DataReadListener : public Interface {
public:
    virtual void onDataRead() = 0;
};

// During every load, with the model read and before anybody hears of it (DataReadListener): what
// a listener keeps of the home in rows of its own (the fire alarm's) is read here, so that a read
// the storage fails there leaves the home told to nobody, as a failed read of the model does.
// Nothing runs on what is read before onDataRead.
class OwnRowsListener : public Interface {
public:
    virtual void onReadOwnRows() = 0;
};

// After a restore or factory reset replaced the database, before the model is reloaded.
class ReplaceAllListener : public Interface {
public:
    virtual void onReplaceAll() = 0;
};

// Before a restore or factory reset copies its database over the live one: what describes the
// hub rather than the home is written into the replacement here, so that the one copy brings
// it along.
class ReplacementListener : public Interface {
public:
    virtual void onReplacing(Database& replacement) = 0;
};

// Once the file tells the outcome of a change it could not tell (DataStorage::outcomeUnknown),
// and takes writes from memory again: what waited for it runs now.
class OutcomeKnownListener : public Interface {
public:
    virtual void onOutcomeKnown() = 0;
};

// Before a model object is removed (it is still in the model), and once a restore or factory
// reset has replaced the database, before the model is reloaded; a replacement that fails
// tells nobody.
class PreDeleteListener : public Interface {
public:
    virtual void onPreDelete(Component type, int64_t id) = 0;
    virtual void onPreReplaceAll() = 0;
};

} // namespace DataInterfaces
