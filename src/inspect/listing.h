// The archive listing: written by the extractor, parsed into the listing
// fields line by line, each member handed to screening.
#pragma once

namespace inspect {

// Runs "pkunzip -vr T\A > filelist.zap" for the current archive A of the
// target directory T, in the current directory (the work area).
void listArchive();

// Reads filelist.zap as file 2: skips the head up to the first separator line
// ("------" as the first six characters of a line), then splits every line up
// to the next separator into the listing fields, shows it on row 11, corrects
// its name and screens the member. A listing that cannot be opened, or whose
// head has no separator line, is reported through the error trap and ends the
// parse for this archive.
void parseListing();

// Splits the listing line into the listing fields: fields 0 to 7 are the
// blank-separated words, each stored only when the blank that ends it is
// reached; field 8 is the rest of the line from the ninth word on. Fields the
// line does not complete keep their values.
void tokenizeListingLine();

// Shortens the base name of field 8's last path component to 8 characters
// when it has 9 or more before its first "." (field 7 ending in "-" only), and
// logs the correction.
void correctMemberName();

}  // namespace inspect
