#pragma once

namespace ambrel {

// A page the shell keeps, hidden, while another page is shown, so that coming back to it builds,
// styles and lays out nothing anew. Parked, it lets every change wait (the shell has it catch up
// once when the answers it shows are replaced). Once the switch is on screen it starts again while hidden, as a
// newly built page would (its filters, selection and drafts end with the visit that left it);
// reopened, it is brought up to date.
class KeptPage {
public:
    virtual ~KeptPage() = default;

    void park()
    {
        parked_ = true;
        started_ = false;
    }
    // Starts the parked page again, unless it has been since it was parked.
    void startWhileParked()
    {
        if (!parked_ || started_) return;
        started_ = true;
        parked_ = false;
        startAgain();
        parked_ = true;
    }
    // Shows the data as it is now while staying parked, so what it held of older answers goes.
    void catchUpWhileParked()
    {
        if (!parked_) return;
        parked_ = false;
        catchUp();
        parked_ = true;
    }
    void reopen()
    {
        parked_ = false;
        if (started_)
            catchUp();
        else
            startAgain();
    }
    // Whether a change waits until the page is reopened.
    bool parked() const { return parked_; }

protected:
    // Back to the state of a new page, shown from the data as it is now.
    virtual void startAgain() = 0;
    // Shows the data as it is now.
    virtual void catchUp() = 0;

private:
    bool parked_ = false;
    bool started_ = false;
};

} // namespace ambrel
