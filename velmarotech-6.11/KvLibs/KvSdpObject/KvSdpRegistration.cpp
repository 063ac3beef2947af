// Registers the field and description classes by letter while the library
// loads.
#include "KvSdpAttributeField.h"
#include "KvSdpBandwidthField.h"
#include "KvSdpConnectionField.h"
#include "KvSdpEmailField.h"
#include "KvSdpInformationField.h"
#include "KvSdpKeyField.h"
#include "KvSdpMediaDescription.h"
#include "KvSdpMediaField.h"
#include "KvSdpOriginField.h"
#include "KvSdpPhoneField.h"
#include "KvSdpProtocolVersionField.h"
#include "KvSdpRepeatField.h"
#include "KvSdpSessionDescription.h"
#include "KvSdpSessionNameField.h"
#include "KvSdpTimeDescription.h"
#include "KvSdpTimeField.h"
#include "KvSdpTimeZoneField.h"
#include "KvSdpUriField.h"

namespace {

// Each instantiation is a plain function with one common signature, which is what lets the
// registry hold makers for unrelated field classes. The class needs a default constructor, and
// nothing here keeps the new object.
template <class Field>
KvSdpField* makeSdpField() {
  return new Field;
}

// Separate from makeSdpField because the makers return a different base pointer.
template <class Description>
KvSdpDescription* makeSdpDescription() {
  return new Description;
}

// The constructor does all the work, so defining the one object below runs the registrations
// during static initialization, without a call from elsewhere. A static initializer in another
// source file may run earlier and must not count on these letters being known.
struct SdpRegistration {
  SdpRegistration() {
    KvSdpField::sAddConstructor("v", makeSdpField<KvSdpProtocolVersionField>);
    KvSdpField::sAddConstructor("o", makeSdpField<KvSdpOriginField>);
    KvSdpField::sAddConstructor("s", makeSdpField<KvSdpSessionNameField>);
    KvSdpField::sAddConstructor("i", makeSdpField<KvSdpInformationField>);
    KvSdpField::sAddConstructor("u", makeSdpField<KvSdpUriField>);
    KvSdpField::sAddConstructor("e", makeSdpField<KvSdpEmailField>);
    KvSdpField::sAddConstructor("p", makeSdpField<KvSdpPhoneField>);
    KvSdpField::sAddConstructor("c", makeSdpField<KvSdpConnectionField>);
    KvSdpField::sAddConstructor("b", makeSdpField<KvSdpBandwidthField>);
    KvSdpField::sAddConstructor("t", makeSdpField<KvSdpTimeField>);
    KvSdpField::sAddConstructor("r", makeSdpField<KvSdpRepeatField>);
    KvSdpField::sAddConstructor("z", makeSdpField<KvSdpTimeZoneField>);
    KvSdpField::sAddConstructor("k", makeSdpField<KvSdpKeyField>);
    KvSdpField::sAddConstructor("a", makeSdpField<KvSdpAttributeField>);
    KvSdpField::sAddConstructor("m", makeSdpField<KvSdpMediaField>);
    // "v", "t" and "m" are registered twice, once as the field for the line itself and once as a
    // description. KvSdpSessionDescription::parse() asks for the descriptions when it meets a "t"
    // or "m".
    KvSdpDescription::sAddConstructor("v", makeSdpDescription<KvSdpSessionDescription>);
    KvSdpDescription::sAddConstructor("t", makeSdpDescription<KvSdpTimeDescription>);
    KvSdpDescription::sAddConstructor("m", makeSdpDescription<KvSdpMediaDescription>);
  }
} const sdpRegistration;

}  // namespace
