// The recorder's events: the commands the OAM service queues, and the end
// of a recording that a voice channel reports.
#pragma once

#include <ostream>
#include <string>

#include <quorvel/Cloneable>
#include <quorvel/OutputStreamable>

namespace Quorvel {

// The base of the events that the task and the device states exchange. Receivers choose a handler
// by isCommand and getType, and the event is copied through clone when it has to outlive the
// caller, as on its way to the task's thread.
class TSRecorderEvent : public Cloneable, public OutputStreamable {
public:
  // INVALID is no event of the recorder: the one a device enters IDLE with.
  enum Type { TIMEOUT = 0, STOP = 1, KILL = 2, COMMAND_START_RECORD = 3, COMMAND_STOP_RECORD = 4,
              NOTIFY_RECORDING_STOPPED = 5, INVALID = 6 };

  explicit TSRecorderEvent(int type) : m_iType(type) {}

  int getType() const { return m_iType; }
  virtual bool isCommand() const { return false; }
  virtual bool isDeviceNotification() const { return false; }
  // A derived class that adds data must override this, or the queued copy would be cut down to its
  // base and lose, for example, the file path. The caller owns the copy.
  TSRecorderEvent* clone() const override { return new TSRecorderEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

  // The type's name, "INVALID" for a type not listed.
  static const char* typeName(int type);

protected:
  // Protected so that code outside the hierarchy cannot copy an event through a base reference and
  // lose its derived part; clone is the way to copy.
  TSRecorderEvent(const TSRecorderEvent&) = default;

private:
  int m_iType;
};

class TSRecorderCommandEvent : public TSRecorderEvent {
public:
  TSRecorderCommandEvent(int type, int timeslot) : TSRecorderEvent(type), m_iTimeslot(timeslot) {}
  int getRecordTimeslot() const { return m_iTimeslot; }
  // A promise about the class as well as the type: the device state casts an event to
  // TSRecorderCommandEvent on the strength of this answer.
  bool isCommand() const override { return true; }
  TSRecorderEvent* clone() const override { return new TSRecorderCommandEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  // Signed, while the task keys its table by the same bits as uint32_t: slot -1 becomes key
  // 4294967295 and is cast back to -1 when the task stops its devices.
  int m_iTimeslot;
};

class TSRecorderStartRecordCommandEvent : public TSRecorderCommandEvent {
public:
  TSRecorderStartRecordCommandEvent(int timeslot, std::string path)
      : TSRecorderCommandEvent(COMMAND_START_RECORD, timeslot), m_strPath(std::move(path)) {}
  const std::string& getRecordFilePath() const { return m_strPath; }
  TSRecorderEvent* clone() const override { return new TSRecorderStartRecordCommandEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  std::string m_strPath;
};

// Adds no data to a command; the class fixes the type, so a stop cannot be built with another one.
class TSRecorderStopRecordCommandEvent : public TSRecorderCommandEvent {
public:
  explicit TSRecorderStopRecordCommandEvent(int timeslot) : TSRecorderCommandEvent(COMMAND_STOP_RECORD, timeslot) {}
  TSRecorderEvent* clone() const override { return new TSRecorderStopRecordCommandEvent(*this); }
};

}  // namespace Quorvel

// A voice channel's notification, by its Dialogic device handle.
class TSRecorderDialogicDeviceEvent : public Quorvel::TSRecorderEvent {
public:
  TSRecorderDialogicDeviceEvent(int type, int handle) : TSRecorderEvent(type), m_iHandle(handle) {}
  int getDialogicDeviceHandle() const { return m_iHandle; }
  // Not a command, so a device state receives this event in processOtherEvent_i.
  bool isDeviceNotification() const override { return true; }
  TSRecorderEvent* clone() const override { return new TSRecorderDialogicDeviceEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  int m_iHandle;
};

// Tells that the channel with this handle has finished recording. It carries no time slot; the
// device itself knows which one it was recording.
class TSRecorderNotifyDialogicStoppedRecordEvent : public TSRecorderDialogicDeviceEvent {
public:
  explicit TSRecorderNotifyDialogicStoppedRecordEvent(int handle)
      : TSRecorderDialogicDeviceEvent(NOTIFY_RECORDING_STOPPED, handle) {}
  TSRecorderEvent* clone() const override { return new TSRecorderNotifyDialogicStoppedRecordEvent(*this); }
};
