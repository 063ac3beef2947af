// The SOAP envelope's own parts (header and fault) outside any C++
// namespace: the gSOAP run-time library calls their serializers by their
// global names, while the service's classes live in namespace SoapOAM.
