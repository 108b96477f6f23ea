#pragma once

namespace ambrel {

// A page the shell keeps, hidden, while another page is shown, so that coming back to it builds,
// styles and lays out nothing anew. It goes on following its data while hidden (so it holds no
// answer the controller has let go); shown again, it starts as a newly built page would: its
// filters, selection and drafts ended with the visit that left it.
class KeptPage {
public:
    virtual ~KeptPage() = default;

    // Back to the state of a new page, shown from the data as it is now.
    virtual void startAgain() = 0;
};

} // namespace ambrel
