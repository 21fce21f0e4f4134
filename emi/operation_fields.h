// The data fields of operations 51, 52 and 53, which share one layout of 33 fields: their positions
// (0 = the first data field, the one after OT), named as the EMI standard names them.
#pragma once

namespace tavrel::op5x {

enum : int {
  AdC, OAdC, AC, NRq, NAdC, NT, NPID, LRq, LRAd, LPID, DD, DDT, VP, RPID, SCTS, Dst, Rsn, DSCTS,
  MT, NB, Msg, MMS, PR, DCs, MCLs, RPI, CPg, RPLy, OTOA, HPLMN, XSer, RES4, RES5,
  Count  // fields in all
};

} // namespace tavrel::op5x
